// The workstation peer beside real server programs: the server's host table and block types.
#include "apps/server/server_app.h"

void UseServerHostsAndTypes() {
  serverapp::InstallHostOverrides();
  serverapp::RegisterServerTypes();
}
