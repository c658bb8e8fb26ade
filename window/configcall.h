// The one call into the configuration wizard (`Tconfigform`), used by the
// first run at start-up and by Setup > Configuration. Returns whether the
// wizard finished; the settings object holds what it changed.
#pragma once

class QWidget;

namespace qp
{

class Settings;

bool runConfigurationWizard(Settings &settings, QWidget *parent);

} // namespace qp
