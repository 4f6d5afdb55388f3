// The writers of the server settings, used by the applet and the installer: single values
// as REG_SZ and REG_DWORD, and whole tables saved by deleting and recreating their subkey
// so that no entry of an older table survives.
#include "common/settings.h"

#include "common/registry_values.h"
#include "platform/text/text.h"

namespace {

// Deletes the subkey with everything in it and creates it afresh, empty.
uint32_t RecreateSubkey(HKEY parameters, const char* subkey, ScopedKey* table) {
  // A subkey that is not there yet is no failure, which lets the first save go through. After any
  // other failure nothing is created, so new values are not mixed into an old table.
  uint32_t result = RegDeleteTree(parameters, subkey);
  if (result != 0 && result != kErrorFileNotFound) return result;
  return RegCreateKey(parameters, subkey, &table->key);
}

}  // namespace

// The key is opened and closed for each call, so saving several values is not one step: if a later
// one fails, the earlier ones stay saved.
uint32_t SaveSettingText(const char* valueName, const char* text) {
  ScopedKey parameters;
  if (uint32_t result = CreateParametersKey(&parameters)) return result;
  return WriteTextValue(parameters.key, valueName, text);
}

uint32_t SaveSettingNumber(const char* valueName, uint32_t number) {
  ScopedKey parameters;
  if (uint32_t result = CreateParametersKey(&parameters)) return result;
  return WriteNumberValue(parameters.key, valueName, number);
}

// Returns at the first failure. Since the old subkey is deleted before the rows are written, a
// failure part way leaves a shorter table, not the old one.
uint32_t SaveExtensionTable(const ServerSettings* settings) {
  ScopedKey parameters;
  if (uint32_t result = CreateParametersKey(&parameters)) return result;
  const ExtensionEntry* slots = settings->extensions;
  // Written before the subkey is deleted, so a failure here leaves the stored table as it was.
  if (uint32_t result = WriteTextValue(parameters.key, kValueDefaultMimeType, slots[0].mimeType))
    return result;
  ScopedKey table;
  if (uint32_t result = RecreateSubkey(parameters.key, kSubkeyExtensionMapping, &table))
    return result;
  // The extension becomes the value's name and the MIME type its data, the same layout LoadTable
  // reads back. Registry value names ignore case, so of two slots with "htm" and "HTM" the later
  // one's type remains.
  for (int slot = 1; slot <= kExtensionLastSlot && slots[slot].extension[0] != '\0'; ++slot)
    if (uint32_t result = WriteTextValue(table.key, slots[slot].extension, slots[slot].mimeType))
      return result;
  return 0;
}

uint32_t SaveIconTable(const ServerSettings* settings) {
  ScopedKey parameters;
  if (uint32_t result = CreateParametersKey(&parameters)) return result;
  ScopedKey table;
  // Slots 0 and 1 do not belong in this subkey, yet it is recreated before they are written in the
  // loop below.
  if (uint32_t result = RecreateSubkey(parameters.key, kSubkeyMimeIconMap, &table)) return result;
  const IconEntry* slots = settings->icons;
  for (int slot = 0; slot <= kIconLastSlot && slots[slot].mimeType[0] != '\0'; ++slot) {
    HKEY target = table.key;
    const char* valueName = slots[slot].mimeType;
    // The fixed slots are recognised by name, not by position, and go to the Parameters key, where
    // ReadListingValues looks for them. Left in the subkey, they would be loaded as ordinary rows
    // from slot 2 on.
    if (EqualsNoCase(valueName, kDefaultIconSlotName)) {
      target = parameters.key;
      valueName = kValueDefaultIcon;
    } else if (EqualsNoCase(valueName, kFolderIconSlotName)) {
      target = parameters.key;
      valueName = kValueFolderIcon;
    }
    if (uint32_t result = WriteTextValue(target, valueName, slots[slot].iconUrl)) return result;
  }
  return 0;
}

// Like the other tables, this one is replaced, not merged, so an entry removed from the record
// also disappears from the registry. The directories are written as the record holds them, without
// the trailing "\" that loading removed.
uint32_t SaveVirtualPathTable(const ServerSettings* settings) {
  ScopedKey parameters;
  if (uint32_t result = CreateParametersKey(&parameters)) return result;
  ScopedKey table;
  if (uint32_t result = RecreateSubkey(parameters.key, kSubkeyVirtualPathMap, &table))
    return result;
  const VirtualPathEntry* slots = settings->virtualPaths;
  for (int slot = 0; slot <= kVirtualPathLastSlot && slots[slot].name[0] != '\0'; ++slot)
    if (uint32_t result = WriteTextValue(table.key, slots[slot].name, slots[slot].directory))
      return result;
  return 0;
}
