/* SPDX-License-Identifier: GPL-2.0 */
/*
 * What the gpio_socket module (gpio_socket.c) and the chip model in user
 * space exchange through /dev/gpio-socket.
 *
 * A read gives whole events, oldest first, as many as fit (it waits for the
 * first). A write of one answer gives the level of the line that a SAMPLE
 * event asked for; the kernel's get() of that line waits for it.
 *
 * Event, 24 bytes, in the machine's byte order:
 *   0 ns       CLOCK_MONOTONIC when it happened
 *   8 seq      numbers every event, from 1
 *  12 kind     GPIO_SOCKET_*
 *  14 offset   the line (SAMPLE, REQUEST, FREE); 0 for CHANGE
 *  16 outputs  bit n set: line n is an output now
 *  20 levels   bit n set: line n drives high now (meaningful for outputs)
 * Answer, 8 bytes: 0 seq of the SAMPLE, 4 level (0 or 1).
 */
#ifndef GPIO_SOCKET_H
#define GPIO_SOCKET_H

#include <linux/types.h>

#define GPIO_SOCKET_LINES 32
#define GPIO_SOCKET_LABEL "gpio-socket"

enum {
	GPIO_SOCKET_CHANGE = 1,	/* a direction or a level changed */
	GPIO_SOCKET_SAMPLE = 2,	/* get() of an input: answer it */
	GPIO_SOCKET_REQUEST = 3, /* a line was requested */
	GPIO_SOCKET_FREE = 4,	/* a line was freed */
	GPIO_SOCKET_OVERRUN = 5, /* events were lost: the model was too slow */
};

struct gpio_socket_event {
	__u64 ns;
	__u32 seq;
	__u16 kind;
	__u16 offset;
	__u32 outputs;
	__u32 levels;
};

struct gpio_socket_answer {
	__u32 seq;
	__u32 level;
};

#endif
