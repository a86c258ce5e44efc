/*
 * Hands the command line to the hub and returns its exit code.
 */
#include "hub/startup.hpp"

int main(int argc, char** argv) { return tessary::hub::run(argc, argv); }
