// The terminal backend's shared state: where each dialog of the stack lies on the screen,
// the open menu or drop-down, and the attributes of the colour or monochrome look.
#pragma once

#include <curses.h>
#include <panel.h>

#include <string>
#include <vector>

#include "platform/ui/ui_internal.h"

// What a role of the look is drawn with (colour pairs, or attributes without colour).
enum class Look : uint8_t {
  Body, Frame, Title, Focus, Hotkey, FocusHotkey, Disabled, Field, FieldFocus, ListArea, Selected,
  SelectedFocus, Shadow, MenuBar, MenuItem, MenuCurrent, MenuGrayed, Status,
};

struct DialogPlace {
  Dialog* dialog = nullptr;
  WINDOW* window = nullptr;
  PANEL* panel = nullptr;
  WINDOW* shadow = nullptr;
  PANEL* shadowPanel = nullptr;
  int top = 0, left = 0, height = 0, width = 0;   // the frame, in screen cells
  int bodyTop = 1;                                 // first row of controls inside the frame
};

struct TerminalSession {
  bool active = false;
  bool suspended = false;
  bool colour = false;
  std::vector<DialogPlace> places;    // one per dialog of the stack, bottom first
  // The open popup of the top dialog's menu bar (-1: closed) and its highlighted item.
  int menuOpen = -1;
  int menuItem = -1;
  WINDOW* popup = nullptr;            // the open menu or drop-down list
  PANEL* popupPanel = nullptr;
  int popupTop = 0, popupLeft = 0, popupRows = 0, popupFirst = 0;
  uint32_t droppedControl = 0;        // the control whose drop-down list is open
};
TerminalSession& Session();

attr_t LookAttribute(Look look);
// Places every dialog of the stack and draws them, the open popup and the cursor.
void DrawStack();
// The control of the top dialog under the screen cell, 0 for none.
uint32_t ControlAtCell(const DialogPlace& place, int row, int column, int* rowInList);
// The cell rectangle of a control inside its dialog's window.
void ControlCells(const DialogPlace& place, const Control& control, int& row, int& column,
                  int& height, int& width);
// The column of each menu bar title (for clicks and for placing its popup).
std::vector<int> MenuTitleColumns(const Menu* menu);
// The rows of a list control that fit its height.
int VisibleListRows(const DialogPlace& place, const Control& control);
