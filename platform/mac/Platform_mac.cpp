#include "Platform.h"

// The Mac's answers, as far as they differ from the other systems' so far.

namespace Platform {

bool ControlsNeedTabFocus()
{
    return false; // Full Keyboard Access decides, as the forms expect
}

} // namespace Platform
