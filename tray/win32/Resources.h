// Identifiers of ZorvikSrv.exe's resources and menu items, shared by the
// resource script and the code.
#pragma once

// The program's main icon: the first icon resource is the one the shell shows
// for the file.
#define IDI_ZORVIKSRV 1
// The menu's images, 16x16: the server item's and the shut-down item's.
#define IDI_MENUSERVER 101
#define IDI_MENUSHUTDOWN 102

// Menu items; the first has no action.
#define IDM_ZORVIKSRV 201
#define IDM_SHUTDOWN 202
