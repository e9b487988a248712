// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Prompter.h"

// The program's two shared file dialogs: commands of both windows set what
// they need before showing one, and each keeps its last filter, chosen
// filter and file name between commands.
struct FileDialogs
{
    FileDialogs();

    FileDialogState open;
    FileDialogState save;
};
