#pragma once

class QWidget;

// Keeping the program's window out of the taskbar while it sits in the tray. One implementation per system.
// hideTaskbarButton hides the window and takes its taskbar entry away; showTaskbarButton gives the entry
// back and shows the window. A window shown without showTaskbarButton (a double click on the tray icon)
// stays without an entry.
void hideTaskbarButton(QWidget* window);
void showTaskbarButton(QWidget* window);
// Gives the taskbar entry back without showing the window: its next show is an ordinary window's.
void restoreTaskbarButton(QWidget* window);
