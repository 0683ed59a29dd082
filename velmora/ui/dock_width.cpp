// Widening a dock and its combo boxes where translated texts need more room than designed.
#include "dock_width.h"

#include <QComboBox>
#include <QDockWidget>

#include <algorithm>

namespace velmora {

void fitDockToTexts(QDockWidget *dock) {
    dock->ensurePolished();
    // Caps sized for the Chinese items give way where a translated item needs more. The size
    // hint follows the items (it may have been taken before the texts were translated).
    for (QComboBox *box : dock->findChildren<QComboBox *>()) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        box->setMaximumWidth(std::max(box->maximumWidth(), box->sizeHint().width()));
    }
    // A dock's own size hint is held under its maximum: ask with the maximum lifted.
    const int designedMaximum = dock->maximumWidth();
    dock->setMaximumWidth(QWIDGETSIZE_MAX);
    const int needed = dock->minimumSizeHint().width();
    dock->setMaximumWidth(std::max(designedMaximum, needed));
    if (needed > dock->minimumWidth()) dock->setMinimumWidth(needed);
}

} // namespace velmora
