/*
 * Passes the command line to RunDesigner and returns its status as the process exit code.
 */
#include "apps/designer/view/designer_app.h"

int main(int argc, char** argv) { return designer::RunDesigner(argc, argv); }
