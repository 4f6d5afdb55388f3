// A module's resource table: finding dialog templates by number or name, loading strings
// and icons, and building menus from their flat templates.
#include "platform/text/text.h"
#include "platform/ui/ui_internal.h"

// Answers lookups with linear scans of a module's tables, where the first match wins and a null
// module finds nothing. Menus are the one resource that is built rather than pointed to: a flat
// list of items with depths becomes a tree of heap-allocated Menu objects, in which each popup
// belongs to the item that holds it. The command functions all walk that tree depth first, and
// DestroyMenu frees it from the top down.
const DialogTemplate* FindDialogTemplate(ModuleHandle module, uint32_t number) {
  if (module == nullptr) return nullptr;
  for (size_t i = 0; i < module->dialogCount; ++i) {
    // Number 0 never matches, so a template numbered 0 can be reached only by its name.
    if (module->dialogs[i].number == number && number != 0) return &module->dialogs[i];
  }
  return nullptr;
}

const DialogTemplate* FindNamedDialogTemplate(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  for (size_t i = 0; i < module->dialogCount; ++i) {
    const char* candidate = module->dialogs[i].name;
    if (candidate != nullptr && EqualsNoCase(candidate, name)) return &module->dialogs[i];
  }
  return nullptr;
}

size_t LoadStringResource(ModuleHandle module, uint32_t number, char* buffer, size_t capacity) {
  // Emptied before the other checks, so a caller that ignores the result still reads a valid empty
  // string on a miss.
  if (buffer != nullptr && capacity > 0) buffer[0] = '\0';
  if (module == nullptr || buffer == nullptr || capacity == 0) return 0;
  for (size_t i = 0; i < module->stringCount; ++i) {
    if (module->strings[i].number == number) {
      TextAssign(buffer, capacity, module->strings[i].text);
      // Counted in the buffer rather than in the source, so the result is the length actually
      // stored. A result of 0 can mean a missing string or an empty one.
      size_t length = 0;
      while (buffer[length] != '\0') ++length;
      return length;
    }
  }
  return 0;
}

const char* LoadIconResource(ModuleHandle module, uint32_t number) {
  if (module == nullptr) return nullptr;
  for (size_t i = 0; i < module->iconCount; ++i) {
    if (module->icons[i].number == number) return module->icons[i].picture;
  }
  return nullptr;
}

// Builds the items of one level from position `next` on, while the depth stays `depth`.
static void BuildMenuLevel(const MenuTemplate& source, size_t& next, uint8_t depth, Menu* menu) {
  // A shallower item ends this level and is left for the caller, which shares `next`. With depths
  // 0 (popup), 1, 1, 0 the nested call takes items 1 and 2, stops at item 3, and the outer loop
  // goes on from there.
  while (next < source.itemCount && source.items[next].depth >= depth) {
    const MenuItemTemplate& item = source.items[next];
    if (item.depth > depth) {   // deeper items without a popup before them: skip them
      ++next;
      continue;
    }
    Menu::Item built;
    built.id = item.id;
    built.flags = item.flags;
    built.text = item.text != nullptr ? item.text : "";
    // Must move on before the recursion, which expects to start at the popup's first child.
    ++next;
    if ((item.flags & kMenuPopup) != 0) {
      // A popup without deeper items still gets an empty menu, so a null popup marks a plain
      // command.
      built.popup = new Menu;
      BuildMenuLevel(source, next, uint8_t(depth + 1), built.popup);
    }
    menu->items.push_back(std::move(built));
  }
}

MenuHandle LoadMenuResource(ModuleHandle module, const char* name, uint32_t number) {
  if (module == nullptr) return nullptr;
  for (size_t i = 0; i < module->menuCount; ++i) {
    const MenuTemplate& source = module->menus[i];
    // A given name decides alone: when it matches nothing, the number is not tried.
    bool matches = name != nullptr ? (source.name != nullptr && EqualsNoCase(source.name, name))
                                   : (number != 0 && source.number == number);
    if (!matches) continue;
    Menu* menu = new Menu;
    size_t next = 0;
    BuildMenuLevel(source, next, 0, menu);
    return menu;
  }
  return nullptr;
}

MenuHandle CreateEmptyMenu() { return new Menu; }

void DestroyMenu(MenuHandle menu) {
  if (menu == nullptr) return;
  // Recursion ends at plain items, whose popup is null. A popup must hang from one item only, or
  // it would be deleted twice.
  for (Menu::Item& item : menu->items) DestroyMenu(item.popup);
  delete menu;
}

MenuHandle GetSubMenu(MenuHandle menu, size_t position) {
  if (menu == nullptr || position >= menu->items.size()) return nullptr;
  return menu->items[position].popup;
}

// On success the menu takes over the popup and will destroy it; on an error the caller still owns
// it.
uint32_t AppendMenuItem(MenuHandle menu, uint32_t flags, uint32_t id, const char* text,
                        MenuHandle popup) {
  if (menu == nullptr || ((flags & kMenuPopup) != 0 && popup == nullptr)) {
    return kErrorInvalidParameter;
  }
  Menu::Item item;
  item.id = id;
  item.flags = flags;
  item.text = text != nullptr ? text : "";
  item.popup = (flags & kMenuPopup) != 0 ? popup : nullptr;
  menu->items.push_back(std::move(item));
  return 0;
}

uint32_t InsertMenuPopup(MenuHandle menu, size_t position, const char* text, MenuHandle popup) {
  if (menu == nullptr || popup == nullptr) return kErrorInvalidParameter;
  Menu::Item item;
  item.flags = kMenuPopup;
  item.text = text != nullptr ? text : "";
  item.popup = popup;
  // A position past the end appends: with 3 items, position 9 becomes 3.
  if (position > menu->items.size()) position = menu->items.size();
  menu->items.insert(menu->items.begin() + long(position), std::move(item));
  return 0;
}

// Detaches the popup without destroying it, so the caller owns it afterwards. A plain item is
// erased as well, but the result is then null.
MenuHandle RemoveMenuPopup(MenuHandle menu, size_t position) {
  if (menu == nullptr || position >= menu->items.size()) return nullptr;
  Menu* popup = menu->items[position].popup;
  menu->items.erase(menu->items.begin() + long(position));
  return popup;
}

size_t GetMenuItemCount(MenuHandle menu) { return menu != nullptr ? menu->items.size() : 0; }

// An item with a popup is searched through, never matched by its own id. With duplicate ids the
// first in depth-first order wins.
static Menu::Item* FindMenuCommand(Menu* menu, uint32_t id) {
  if (menu == nullptr) return nullptr;
  for (Menu::Item& item : menu->items) {
    if (item.popup != nullptr) {
      if (Menu::Item* inner = FindMenuCommand(item.popup, id)) return inner;
    } else if (item.id == id && (item.flags & kMenuSeparator) == 0) {
      return &item;
    }
  }
  return nullptr;
}

// Returns the earlier grayed state, not success; an unknown id also gives false.
bool EnableMenuCommand(MenuHandle menu, uint32_t id, bool enabled) {
  Menu::Item* item = FindMenuCommand(menu, id);
  if (item == nullptr) return false;
  bool wasGrayed = (item->flags & kMenuGrayed) != 0;
  item->flags = enabled ? (item->flags & ~kMenuGrayed) : (item->flags | kMenuGrayed);
  return wasGrayed;
}

bool CheckMenuCommand(MenuHandle menu, uint32_t id, bool checked) {
  Menu::Item* item = FindMenuCommand(menu, id);
  if (item == nullptr) return false;
  bool wasChecked = (item->flags & kMenuChecked) != 0;
  item->flags = checked ? (item->flags | kMenuChecked) : (item->flags & ~kMenuChecked);
  return wasChecked;
}

bool IsMenuCommandGrayed(MenuHandle menu, uint32_t id) {
  Menu::Item* item = FindMenuCommand(menu, id);
  return item != nullptr && (item->flags & kMenuGrayed) != 0;
}

// Shifts add up over repeated calls. Unsigned wrap-around lets a delta of uint32_t(-40) turn id
// 100 into 60.
void OffsetMenuCommands(MenuHandle menu, uint32_t delta) {
  if (menu == nullptr) return;
  for (Menu::Item& item : menu->items) {
    if (item.popup != nullptr) OffsetMenuCommands(item.popup, delta);
    else if ((item.flags & kMenuSeparator) == 0) item.id += delta;
  }
}

int GetMenuCommandText(MenuHandle menu, uint32_t id, char* buffer, size_t capacity) {
  Menu::Item* item = FindMenuCommand(menu, id);
  if (buffer != nullptr && capacity > 0) buffer[0] = '\0';
  if (item == nullptr) return -1;
  if (buffer != nullptr && capacity > 0) {
    TextAssignCounted(buffer, capacity, item->text.data(), item->text.size());
  }
  // The full length, even when the buffer is null or too small, so a caller can measure first; -1
  // means no such command.
  return int(item->text.size());
}

uint32_t FindMenuCommandByText(MenuHandle menu, const char* text) {
  if (menu == nullptr || text == nullptr) return 0;
  for (Menu::Item& item : menu->items) {
    if (item.popup != nullptr) {
      if (uint32_t id = FindMenuCommandByText(item.popup, text)) return id;
    } else if ((item.flags & kMenuSeparator) == 0 &&
               EqualsNoCase(TextWithoutHotkey(item.text).c_str(), text)) {
      return item.id;
    }
  }
  return 0;
}
