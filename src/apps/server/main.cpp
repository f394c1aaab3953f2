/*
 * Hands the whole program to serverapp::RunServer, whose answer is the exit status.
 */
#include "apps/server/server_app.h"

int main(int argc, char** argv) { return serverapp::RunServer(argc, argv); }
