// The question a deployment pane asks when the aws tool is missing or too
// old: with an installer folder configured, "Install AWS Tools?" (Install
// starts the installation; "Cancel" is the default button, and the question
// comes again each time a pane is shown); without one, "AWS Tools Missing"
// with how to install the tool from the system. Checked off the main thread; the sheet
// comes up on the pane's window, nothing when the pane has gone.
//
// Main thread only.
#pragma once

#include <string>

class QWidget;

namespace Tarvelo {

// `purpose` completes "AWS tools are required for …", e.g. "performing EC2
// deployments".
void promptForAWSTools(QWidget* pane, const std::string& purpose);

} // namespace Tarvelo
