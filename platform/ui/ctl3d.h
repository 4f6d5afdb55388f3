// The three-dimensional controls library that NT applets register with: the terminal draws
// every dialog alike, so registering, subclassing and unregistering do nothing but succeed.
#pragma once

#include <cstdint>

// Each returns 1 (success) and changes nothing.
int Ctl3dRegister(const void* instance);
int Ctl3dAutoSubclass(const void* instance);
int Ctl3dUnregister(const void* instance);
