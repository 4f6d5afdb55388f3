// No-op registration with the three-dimensional controls library (see ctl3d.h).
#include "platform/ui/ctl3d.h"

int Ctl3dRegister(const void*) { return 1; }
int Ctl3dAutoSubclass(const void*) { return 1; }
int Ctl3dUnregister(const void*) { return 1; }
