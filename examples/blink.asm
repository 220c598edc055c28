; blink.asm - a first program for a PIC16F84: blinks an LED on RB0.
;
; Build:  gpasm -p p16f84 -a inhx8m -o blink.hex blink.asm
; Wiring: LED with a 470 ohm resistor from RB0 to ground, a 4 MHz crystal.

        errorlevel -302         ; bank selection is done by hand below
        radix   dec
        include <p16f84.inc>

        ; XT oscillator, no watchdog, power-up timer on, no code protection.
        __config _XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF
        __idlocs 0x1234

COUNT1  equ     0x0C
COUNT2  equ     0x0D

        org     0x0000
reset:
        goto    start

        org     0x0004
interrupt:
        retfie

start:
        bsf     STATUS, RP0     ; bank 1
        movlw   b'11111110'     ; RB0 output, the rest inputs
        movwf   TRISB
        bcf     STATUS, RP0     ; bank 0
        clrf    PORTB
loop:
        movlw   0x01
        xorwf   PORTB, f        ; toggle the LED
        call    delay
        goto    loop

; About 200 ms at 4 MHz.
delay:
        movlw   255
        movwf   COUNT1
outer:
        movlw   255
        movwf   COUNT2
inner:
        decfsz  COUNT2, f
        goto    inner
        decfsz  COUNT1, f
        goto    outer
        return

        ; A greeting in the data EEPROM.
        org     0x2100
        de      "fernwick", 0

        end
