#pragma once

class QWidget;

// What the Help menu and the About entry of the main window do. The window's
// slots of the same names forward here. A page that is missing is reported by
// whatever program opens it; one that no program could be started for is
// reported in a box with its address.
namespace HelpActions {

// Local pages of the bundle, in the default browser.
void OpenHelp();
void OnLicenseAgreement();

// Always a new message in the user's mail program, even when a browser is
// known: the address comes from the links file.
void OnEmailSupport();

// The maker's pages named in the links file, in the default browser.
void OnViewSupport();
void OnGenerateTicket();
void OnKnowledgeBase();

// A new About dialog owned by parent, shown without waiting for it to close.
void OpenAboutProduct(QWidget *parent);

} // namespace HelpActions
