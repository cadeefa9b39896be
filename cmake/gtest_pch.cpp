// The source of the target that compiles GoogleTest's headers once for every test program.
