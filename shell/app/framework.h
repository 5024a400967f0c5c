// The application framework the shell classes stand on: a thin layer over
// Qt 6 Widgets in the shape of a document/view class library. This header
// brings in all of it; each part has its own header:
//
//   cmdtarget.h    command ids with handlers and update handlers (CCmdTarget, CCmdUI)
//   winapp.h       the application object: profile values, templates, routing end
//   document.h     one open file: path, title, modified flag, views
//   doctemplate.h  one document type: creates document, frame and view
//   framewnd.h     the main window: command actions, routing
//   scrollview.h   a scrolling view with press-and-hold recognition
//   dialog.h       modal dialogs with data exchange (CDataExchange, DDX_*)
//   strings.h      the string table and its formatting
//   msgbox.h       plain-text message boxes
//   waitcursor.h, ticks.h, clipboard.h, threads.h
//
// Commands are routed view, document, template, frame, application: the first
// target with a handler for the id runs it. Update queries travel the same way;
// an item nobody answers is enabled exactly when some target handles its id.
#pragma once

#include "app/clipboard.h"
#include "app/cmdtarget.h"
#include "app/dialog.h"
#include "app/doctemplate.h"
#include "app/document.h"
#include "app/framewnd.h"
#include "app/msgbox.h"
#include "app/scrollview.h"
#include "app/strings.h"
#include "app/threads.h"
#include "app/ticks.h"
#include "app/waitcursor.h"
#include "app/winapp.h"
