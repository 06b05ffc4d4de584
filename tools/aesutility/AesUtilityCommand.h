#pragma once
// ZorV2AESUtility: over-encrypts one key file, or removes the
// over-encryption of one, with an installation code. Returns the result
// code, which becomes the exit status.

int runAesUtility(int argc, char* argv[]);
