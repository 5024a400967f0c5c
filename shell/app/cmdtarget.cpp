// Command targets; see cmdtarget.h.
#include "app/cmdtarget.h"

CCmdTarget::~CCmdTarget() = default;

void CCmdTarget::OnCommand(int id, std::function<void()> handler) {
    // A single id is stored as the range id..id, and the handler is wrapped so that it ignores the
    // id it is passed.
    m_entries.push_back({id, id, [h = std::move(handler)](int) { h(); }, nullptr});
}

void CCmdTarget::OnCommandRange(int first, int last, std::function<void(int)> handler) {
    m_entries.push_back({first, last, std::move(handler), nullptr});
}

void CCmdTarget::OnUpdateCommand(int id, std::function<void(CCmdUI&)> handler) {
    m_entries.push_back({id, id, nullptr, std::move(handler)});
}

void CCmdTarget::OnUpdateCommandRange(int first, int last, std::function<void(CCmdUI&)> handler) {
    m_entries.push_back({first, last, nullptr, std::move(handler)});
}

// Entries are scanned in the order they were registered. The first entry that covers id and has a
// handler for the phase wins; an entry without one is passed over. Probe only reports that an
// execute handler exists and does not run it. Update also needs a non-null ui.
bool CCmdTarget::DispatchOwn(int id, CmdPhase phase, CCmdUI* ui) {
    for (const Entry& e : m_entries) {
        if (id < e.first || id > e.last)
            continue;
        switch (phase) {
        case CmdPhase::Execute:
            if (e.run) {
                // Copy: the handler may re-register or destroy its target.
                auto run = e.run;
                run(id);
                return true;
            }
            break;
        case CmdPhase::Update:
            if (e.update && ui) {
                e.update(*ui);
                return true;
            }
            break;
        case CmdPhase::Probe:
            if (e.run)
                return true;
            break;
        }
    }
    return false;
}

// Answers only from this target's own table; false means no entry handled id.
bool CCmdTarget::OnCmdMsg(int id, CmdPhase phase, CCmdUI* ui) {
    return DispatchOwn(id, phase, ui);
}
