#pragma once

#include "Text.h"

#include <QString>

namespace qx {

// The setup window's user-visible texts. "%1", "%2" stand for the values filled in
// (QString::arg). One table per operating system (texts/<os>/SetupTexts.cpp).
struct SetupTexts {
    Text windowTitle;
    Text heading;
    Text explanation;
    Text placeholder;
    Text button;
    Text notACommand;
    Text againMessage;
    Text againInformative; // %1 role, %2 venue
    Text againButton;
    Text cancelButton;
    Text settingUpFrom; // %1 the service's address
    Text couldNotStart; // %1 the reason
    Text success;
    Text failure;
};

// This build's table.
const SetupTexts& setupTexts();

} // namespace qx
