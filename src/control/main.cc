#include "control/run.h"

int main(int argc, char** argv) {
  return fernwick::run(argc, argv);
}
