/*
 * Hands the arguments after the program name to run, with default options and stderr for messages,
 * and exits with its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "native/linux/vantorell-update-install/update_install.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return vantorell::update_install::run(args, vantorell::update_install::Options{}, std::cerr);
}
