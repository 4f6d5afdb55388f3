// The applet library's one export: the Control Panel asks it for its entry and opens the
// configuration run through it.
#include "applet/applet.h"
#include "platform/hosts/cpl.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/ui/ctl3d.h"

namespace {

// NT's size of NEWCPLINFO, which the applet reports as it always did.
constexpr uint32_t kNewCplInfoSize = 244;

ModuleHandle gModule = nullptr;   // remembered at CPL_INIT, as the library's instance

}  // namespace

// The Control Panel applet entry point: CPL_INIT, CPL_GETCOUNT, CPL_NEWINQUIRE and
// CPL_DBLCLK as the Control Panel sends them; every other message is answered with 0.
extern "C" __attribute__((visibility("default"))) intptr_t CPlApplet(DialogHandle window,
                                                                       uint32_t message, intptr_t,
                                                                       intptr_t parameter2) {
  switch (message) {
    case kCplInit:
      gModule = &kAppletResources;
      return 1;
    case kCplGetCount:
      return 1;
    case kCplNewInquire: {
      NewCplInfo* info = reinterpret_cast<NewCplInfo*>(parameter2);
      if (info == nullptr) return 0;
      info->size = kNewCplInfoSize;
      info->flags = 0;
      info->helpContext = 0;
      info->appletData = 0;
      info->icon = LoadIconResource(&kAppletResources, kAppletIcon);
      LoadAppletText(kTextAppletName, info->name, sizeof info->name);
      LoadAppletText(kTextAppletInfo, info->info, sizeof info->info);
      info->helpFile[0] = '\0';
      return 0;
    }
    case kCplDblclk:
      Ctl3dRegister(gModule);
      Ctl3dAutoSubclass(gModule);
      RunConfiguration(window);
      Ctl3dUnregister(gModule);
      // The library keeps its own registry connection; it must not outlive the library
      // when the Control Panel unloads it. The next use opens it again.
      RegCloseDatabase();
      return 0;
    case kCplExit:
      CloseProxyServiceHandles();
      RegCloseDatabase();
      return 0;
    default:
      return 0;
  }
}
