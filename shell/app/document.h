// One open file: path, title, modified flag and the views that show it.
#pragma once

#include "app/cmdtarget.h"

#include <QString>

#include <cstdint>
#include <vector>

class CDocTemplate;
class CScrollView;

class CDocument : public CCmdTarget {
public:
    CDocument();
    ~CDocument() override;

    virtual bool OnNewDocument() { return false; }
    virtual bool OnOpenDocument(const QString& path);
    virtual bool OnSaveDocument(const QString& path);
    // Closes views and frame as the template decides, then deletes this.
    virtual void OnCloseDocument();
    virtual void DeleteContents() {}
    virtual bool IsModified() { return m_bModified; }
    virtual void SetModifiedFlag(bool modified = true) { m_bModified = modified; }
    // Asked before the document goes away: false keeps it open.
    virtual bool SaveModified();
    // The framework's file-save operation.
    bool DoFileSave();

    void SetPathName(const QString& path);
    const QString& GetPathName() const { return m_strPathName; }
    const QString& GetTitle() const { return m_strTitle; }
    void SetTitle(const QString& title) { m_strTitle = title; }
    CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }

    void AddView(CScrollView* view);
    void RemoveView(CScrollView* view);
    const std::vector<CScrollView*>& Views() const { return m_views; }
    // Tells every view except the sender, through OnUpdate.
    void UpdateAllViews(CScrollView* sender, intptr_t hint = 0);

    bool OnCmdMsg(int id, CmdPhase phase, CCmdUI* ui) override;

    CDocTemplate* m_pDocTemplate = nullptr;
    bool m_bAutoDelete = true;

protected:
    bool m_bModified = false;

private:
    QString m_strPathName;
    QString m_strTitle;
    std::vector<CScrollView*> m_views;
};
