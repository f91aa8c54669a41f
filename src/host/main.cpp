/*
 * Hands the command line to kav::run, whose result becomes the exit status.
 */
#include "app/startup.hpp"

int main(int argc, char** argv) { return kav::run(argc, argv); }
