// Gives the shared precompiled header of the test binaries (cmake/Project.cmake) a unit to build with.
