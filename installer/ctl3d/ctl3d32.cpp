// CTL3D32.DLL of this suite: the three-dimensional controls library that NT programs
// register with. The dialog manager draws every dialog alike, so each entry succeeds and
// changes nothing; the library exists so that programs and setup.inf find it by name.
extern "C" {

// Each returns 1 (success).
__attribute__((visibility("default"))) int Ctl3dRegister(const void*) { return 1; }
__attribute__((visibility("default"))) int Ctl3dAutoSubclass(const void*) { return 1; }
__attribute__((visibility("default"))) int Ctl3dUnregister(const void*) { return 1; }

}
