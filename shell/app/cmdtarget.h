// Command routing: a command is a number; a target registers a handler and
// an update handler per id (or id range). The frame routes a command view,
// document, template, frame, application; the first target with a handler
// runs it. Update queries travel the same way.
#pragma once

#include <QString>

#include <functional>
#include <vector>

// Results of message boxes and dialogs, as the command ids they answer with.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The state an update handler sets for one command item.
class CCmdUI {
public:
    explicit CCmdUI(int id) : m_nID(id) {}
    void Enable(bool on = true) { m_enabled = on; m_enableSet = true; }
    // 0 unchecked, 1 checked (a check mark), as MFC.
    void SetCheck(int check = 1) { m_checked = check != 0; m_radio = false; }
    // A radio mark: checked, shown as an exclusive choice.
    void SetRadio(bool on = true) { m_checked = on; m_radio = true; }
    void SetText(const QString& text) { m_text = text; m_textSet = true; }

    int m_nID;
    bool m_enabled = true;
    bool m_enableSet = false;
    bool m_checked = false;
    bool m_radio = false;
    bool m_textSet = false;
    QString m_text;
};

enum class CmdPhase {
    Execute,  // run the handler
    Update,   // ask the update handler for the item's state
    Probe,    // only answer whether a handler exists
};

class CCmdTarget {
public:
    virtual ~CCmdTarget();
    // Own handlers only; derived classes chain to the next target.
    // Returns true when this target (or one it routes to) took the command.
    virtual bool OnCmdMsg(int id, CmdPhase phase, CCmdUI* ui);

protected:
    void OnCommand(int id, std::function<void()> handler);
    void OnCommandRange(int first, int last, std::function<void(int)> handler);
    void OnUpdateCommand(int id, std::function<void(CCmdUI&)> handler);
    void OnUpdateCommandRange(int first, int last, std::function<void(CCmdUI&)> handler);
    bool DispatchOwn(int id, CmdPhase phase, CCmdUI* ui);

private:
    struct Entry {
        int first;
        int last;
        std::function<void(int)> run;
        std::function<void(CCmdUI&)> update;
    };
    std::vector<Entry> m_entries;
};
