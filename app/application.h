// Program-wide metadata: application name, version and description.
#pragma once

namespace battery::app {

// Sets the QCoreApplication name, version and desktop file name; call after
// the application object exists.
void setApplicationMetadata();

// "Reset battery lifetime".
const char* applicationDescription();

}  // namespace battery::app
