// The target that precompiles common_headers.h for every test program.
