// The lines on standard error that follow "Cannot open input file!" and
// "Cannot open output file!": the path, the system's reason and, where
// there is one, the next step. Standard output keeps its one line.
#pragma once

#include <string>

namespace fernwick {

// For the write job's file, which could not be opened for reading.
std::string input_file_line(const std::string& path, int error_number);

// For the read job's file, which could not be opened for writing (EBUSY:
// another run holds the new name).
std::string output_file_line(const std::string& path, int error_number);

// For the simulator's chip file, which could not be opened as its save will
// write it: "Cannot write the chip file PATH: ...".
std::string chip_file_line(const std::string& path, int error_number);

}  // namespace fernwick
