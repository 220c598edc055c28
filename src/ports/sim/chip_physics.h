// What the simulated chip's family decides (ports/sim/chip.h): what each
// command code does, what a load goes into, what a read gives, what a cycle
// writes or erases, and the address space the counter walks. The chip's core
// owns power, MCLR and program mode, the frames bit by bit, the timing of a
// cycle and the chip file; it calls its family's physics through this one
// small interface. Each family gives one, in its own folder under families/
// (families/chip_physics.cc knows them all), decoding the wire with its own
// code: it shares none with the tool's recipe for the family, so that a
// wrong recipe or row fails verify on the simulator.
#pragma once

#include <cstdint>
#include <memory>

#include "image/address_map.h"

namespace fernwick {

class Chip;

class ChipPhysics {
 public:
  // What follows a command: nothing, a load frame the host drives, or a
  // read frame the chip drives.
  enum class Frame { kNone, kLoad, kRead };

  virtual ~ChipPhysics() = default;

  // A new chip from the factory: its memory is blank; anything the factory
  // puts there besides (a calibration) goes in now.
  virtual void new_chip(Chip& /*chip*/) {}
  // The chip's logic is reset (VDD off, MCLR low, or program mode entered):
  // address 0, latches blank, no command under way.
  virtual void reset() = 0;
  // A command's six bits have arrived. For a read, the word the chip then
  // sends goes to `read_value`.
  virtual Frame command(Chip& chip, unsigned code, uint16_t& read_value) = 0;
  // A load frame's 14-bit value has arrived.
  virtual void load(Chip& chip, uint16_t value) = 0;
  // The cycle the physics began (Chip::begin_cycle) has run its time.
  virtual void complete_cycle(Chip& chip) = 0;
  virtual uint32_t address() const = 0;
  // The chip leaves the factory with a calibration that the simulator's
  // osccal= and bandgap= options set (ChipConfig).
  virtual bool factory_calibrated() const { return false; }
  // The calibration includes bandgap bits that bandgap= sets (the 12F629
  // family's, in 0x2007).
  virtual bool factory_bandgap() const { return false; }

  // The chip enters program mode by the low-voltage key, with MCLR held at
  // 0 V (ports/sim/chip.h), and takes no VPP: saw_vpp() is called whenever
  // VPP stands on its MCLR, and marks it damaged for good.
  virtual bool low_voltage() const { return false; }
  virtual void saw_vpp(Chip& /*chip*/) {}
  virtual bool damaged(const Chip& /*chip*/) const { return false; }
  // It was damaged in this run.
  virtual bool damaged_in_run() const { return false; }
  // The areas the chip file keeps of a chip whose row has `map`: those, or
  // more where the chip holds cells the read job's file never carries.
  virtual AddressMap file_map(const AddressMap& map) const { return map; }
};

// The physics of the chip's family (its row's FamilyId).
std::unique_ptr<ChipPhysics> make_chip_physics(const Chip& chip);

}  // namespace fernwick
