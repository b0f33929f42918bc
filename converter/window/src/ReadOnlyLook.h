// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Read-only edits that look read-only: their background takes the window's colour, as the desktop
// shows fields that cannot be typed into, and goes back to the normal one when they can again.

class QWidget;

// Gives every line edit inside pRoot (now and whenever its read-only state changes) that look.
void ShowReadOnlyEdits(QWidget* pRoot);
