// The ids of the browser's named commands, for comparing with what OnChromeCommand gets.
#pragma once

// The id of command `name` ("IDC_DEV_TOOLS", ...), or -1 for a name this browser lacks.
int cef_id_for_command_id_name(const char* name);
