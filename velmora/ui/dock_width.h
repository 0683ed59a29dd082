#pragma once
// Widening a dock where its translated texts need more room than designed.

class QDockWidget;

namespace velmora {

/// Keeps a dock at its designed width where its (translated) texts fit, and widens it to the
/// width they need where they do not, so no label, check box or item text is cut.
void fitDockToTexts(QDockWidget *dock);

} // namespace velmora
