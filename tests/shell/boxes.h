// Message boxes recorded instead of shown, for the shell tests.
#pragma once

#include "app/msgbox.h"

#include <vector>

namespace viewtest {

// Records every message box and answers it with IDOK until Stop() or the end
// of its life, so an early return cannot leave the hook pointing at it.
class RecordedBoxes {
public:
    RecordedBoxes() {
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            shown.push_back(r);
            return IDOK;
        });
    }
    ~RecordedBoxes() { Stop(); }
    RecordedBoxes(const RecordedBoxes&) = delete;
    RecordedBoxes& operator=(const RecordedBoxes&) = delete;
    void Stop() { SetMessageBoxHook(nullptr); }

    std::vector<MessageBoxRequest> shown;
};

}  // namespace viewtest
