#include "relaycore/CConnectedToServer.h"
