// Fuzz target: arbitrary bytes opened as a document file. Every page is
// loaded and decoded, its reading order built, and every cursor level walked:
// blocks, items, lines, words, characters in every drawing pass, shapes,
// decorations, image placements and descriptors, down to each outline's steps.
// Each page's text is then extracted into a text cache and searched.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "container/docfile.h"
#include "content/cursors.h"
#include "content/links.h"
#include "content/pagecontent.h"
#include "content/pageload.h"
#include "loading/document.h"
#include "platform/platform.h"
#include "textexercise.h"

namespace {

using namespace tvl;

// Every value read from the document is added here, so the results of the walk are used.
uint32_t gSink = 0;

// Fetches the element's shape into `ref`, then reads its position and colour. It then opens the
// outline and steps through it until the reader reports the end. If the outline does not open,
// only the position and colour are read.
void Draw(ElementCursor* e, ShapeRef* ref, OutlineReader* rd) {
    ElementShape(e, ref);
    gSink += uint16_t(ElementX(e)) + uint16_t(ElementY(e)) + ElementColour(e);
    if (OpenOutline(ref, rd) != ERR_NONE) return;
    int16_t dx, dy;
    while (OutlineReaderStep(rd, &dx, &dy)) gSink += uint16_t(dx) ^ uint16_t(dy);
}

// One cursor of each level is taken at index 0 of the set and reused for every block, item, line,
// word and character. The set is reset before the first block is opened.
void Walk(PageContent* pc, CursorSet* set) {
    BlockCursor* b = SetBlock(set, 0);
    ItemCursor* it = SetItem(set, 0);
    LineCursor* l = SetLine(set, 0);
    WordCursor* w = SetWord(set, 0);
    ShapeRef* ref = SetShapeRef(set, 0);
    OutlineReader* rd = SetOutline(set, 0);
    CursorSetReset(set);
    for (uint32_t i = 0; i < pc->header.blockCount; ++i) {
        OpenBlock(pc, b, uint16_t(i));
        gSink += BlockOrder(b) + BlockBackground(b);
        for (FirstItem(b, it); it->flags & kCursorOn; NextItem(b, it)) {
            if (it->kind == TextItem) {
                Box box = TextItemBox(it);
                gSink += uint16_t(box.left) + ItemTextSize(it) + ItemTextSecond(it);
                // Passes are walked from the highest down to 0, and `it->pass` is set before the
                // lines are sought. An item with a pass count of 0 draws nothing.
                for (int pass = ItemPassCount(it) - 1; pass >= 0; --pass) {
                    it->pass = int16_t(pass);
                    // The end of each range is summed in 32 bits, so that a start near 65535 plus
                    // a count does not wrap around to 0. Each index is narrowed back to 16 bits
                    // only for the seek.
                    for (uint32_t li = it->linesBefore; li < uint32_t(it->linesBefore) + it->lineCount; ++li) {
                        SeekLine(it, l, uint16_t(li));
                        for (uint32_t wi = l->wordsBefore; wi < uint32_t(l->wordsBefore) + l->wordCount; ++wi) {
                            SeekWord(l, w, uint16_t(wi));
                            gSink += WordFlags(w);
                            for (uint32_t ci = w->charsBefore; ci < uint32_t(w->charsBefore) + w->charCount; ++ci) {
                                SeekChar(w, SetChar(set, 0), uint16_t(ci));
                                // A character is drawn only in the pass it belongs to, so over all
                                // passes each character is drawn at most once.
                                if (SetChar(set, 0)->pass == pass) Draw(SetChar(set, 0), ref, rd);
                            }
                        }
                    }
                }
            } else if (it->kind == ShapeRun) {
                for (uint32_t s = it->shapesBefore; s < uint32_t(it->shapesBefore) + it->shapeCount; ++s) {
                    SeekShape(it, SetShape(set, 0), uint16_t(s));
                    Draw(SetShape(set, 0), ref, rd);
                }
            } else if (it->kind == DecorationRun) {
                gSink += ItemDecorationLine(it);
                for (uint32_t s = it->decorationsBefore; s < uint32_t(it->decorationsBefore) + it->decorationCount;
                     ++s) {
                    SeekDecoration(it, SetDecoration(set, 0), uint16_t(s));
                    Draw(SetDecoration(set, 0), ref, rd);
                }
            } else if (it->kind == ImageItem) {
                Box box = ImageBox(it);
                gSink += uint16_t(box.right);
                const ImageDescriptor* d = ItemImageDescriptor(it);
                if (d) gSink += d->width;
                uint16_t length;
                const uint8_t* palette = ItemImagePalette(it, &length);
                // The last palette byte is read only when the length is not zero. This keeps
                // `length - 1` from wrapping around.
                if (palette && length) gSink += palette[length - 1];
                ImageShape(it, ref);
                if (OpenOutline(ref, rd) == ERR_NONE) {
                    int16_t dx, dy;
                    while (OutlineReaderStep(rd, &dx, &dy)) gSink += uint16_t(dx);
                }
            }
        }
    }
    // Every link the decoder stored, and one past them, with its address.
    LinkCursor link{};
    // The bound is `<=`, so the index one past the last stored link is sought as well. Any seek
    // that leaves the cursor off is skipped before its entry is read.
    for (uint32_t n = 0; n <= pc->derived.linkCount; ++n) {
        SeekLink(pc, &link, uint16_t(n));
        if (!(link.flags & kCursorOn)) continue;
        const LinkEntry* e = reinterpret_cast<const LinkEntry*>(link.entry);
        uint32_t units = 0;
        const uint16_t* text = LinkText(&pc->derived, e->address, &units);
        if (text && units) gSink += text[units - 1];
        gSink += uint16_t(e->area.end.x + e->target.start.page);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static char path[64];
    // The path is built once per process and includes the process id, so that fuzzing processes
    // running side by side write to separate files. Each input is written to that file before the
    // file is opened.
    if (!path[0]) std::snprintf(path, sizeof(path), "/tmp/tvl_fuzz_page_%d.tvl", int(getpid()));
    FILE* f = std::fopen(path, "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    ErrorCode err = ERR_NONE;
    DocFile* file = DocFileOpenUtf8(path, &err);
    // An input that does not open as a file has nothing to free.
    if (!file) return 0;
    Document doc{};
    err = LoadDocumentInfo(&doc, file);
    if (err == ERR_NONE) err = LoadDocumentRecords(file, &doc);
    // A document that reports a newer version is still walked.
    if (err == ERR_NONE || err == ERR_NEWER_VERSION) {
        CursorSet set;
        CursorSetCreate(&set);
        // One cursor is requested at each listed level before allocation. Walk takes index 0 of
        // each.
        for (int level : {1, 2, 7, 8, 9, 10, 11, 12, 13}) CursorSetRequest(&set, level, 1);
        TextCache texts{};
        if (CursorSetAllocate(&set) == ERR_NONE) {
            // Bounded: a page count near 65535 with no page records is cheap per page.
            for (uint32_t p = 1; p <= doc.info.pageCount && p <= 64; ++p) {
                PageContent pc;
                // Pages are numbered from 1 here, and the text search receives `p - 1`.
                PageContentInit(&pc, file, 0, &doc, nullptr, nullptr, int16_t(p));
                if (LoadPageInto(&pc, uint16_t(p)) == ERR_NONE && BuildReadingOrder(&pc) == ERR_NONE) {
                    Walk(&pc, &set);
                    gSink += PagePaletteLength(&pc);
                    if (ExtractPageText(&texts, &pc) == ERR_NONE) gSink += fuzztext::SearchAll(&texts, int16_t(p - 1));
                }
                // The page is freed whether or not loading and ordering succeeded.
                PageContentFree(&pc);
            }
        }
        CursorSetFree(&set);
        TextCacheFree(&texts);
    }
    // These calls run whatever the load returned. Because `doc` starts zeroed, a failed load still
    // leaves fields that are safe to pass to them.
    FreeAnnotations(&doc, file);
    FreeDocumentRecords(&doc, file);
    FreeDocumentInfo(&doc);
    DocFileClose(file);
    return 0;
}
