/*
 * Passes the whole command line to runAesUtility and returns its result as the program's exit
 * status.
 */
#include "AesUtilityCommand.h"

int main(int argc, char* argv[]) { return runAesUtility(argc, argv); }
