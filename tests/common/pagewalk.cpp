/*
 * Reaches every element of a loaded page through cursors, the way a renderer does, touching each
 * element's position, colour and outline. WalkPage creates a cursor set with one cursor for each
 * level of kWalkLevels, allocates it, runs WalkPageElements and frees the set whatever the result.
 * Outline failures either end the walk or are dropped, as stopAtError chooses.
 */
#include "pagewalk.h"

namespace tvl::common {

ErrorCode WalkPageElements(PageContent* pc, CursorSet* set, bool stopAtError) {
    BlockCursor* b = SetBlock(set, 0);
    ItemCursor* it = SetItem(set, 0);
    LineCursor* l = SetLine(set, 0);
    WordCursor* w = SetWord(set, 0);
    ShapeRef* ref = SetShapeRef(set, 0);
    OutlineReader* rd = SetOutline(set, 0);
    // Each call gives ERR_NONE, or the failure when the walk stops at it.
    auto kept = [stopAtError](ErrorCode err) { return stopAtError ? err : ERR_NONE; };
    auto draw = [&](ElementCursor* e) -> ErrorCode {
        ElementShape(e, ref);
        ErrorCode err = OpenOutline(ref, rd);
        int16_t dx, dy;
        // Reads the outline's steps to the end. The deltas are discarded; only the reading is
        // exercised.
        while (err == ERR_NONE && OutlineReaderStep(rd, &dx, &dy)) {
        }
        (void)ElementX(e);
        (void)ElementY(e);
        (void)ElementColour(e);
        return kept(err);
    };
    CursorSetReset(set);
    for (uint16_t i = 0; i < pc->header.blockCount; ++i) {
        OpenBlock(pc, b, i);
        for (FirstItem(b, it); it->flags & kCursorOn; NextItem(b, it)) {
            ErrorCode err = ERR_NONE;
            if (it->kind == TextItem) {
                (void)TextItemBox(it);
                // Passes run from the highest down to 0. Each pass revisits every line, word and
                // character of the item but draws only the characters tagged with that pass.
                for (int pass = ItemPassCount(it) - 1; pass >= 0; --pass) {
                    it->pass = int16_t(pass);
                    for (uint32_t li = it->linesBefore; li < uint32_t(it->linesBefore) + it->lineCount; ++li) {
                        SeekLine(it, l, uint16_t(li));
                        for (uint32_t wi = l->wordsBefore; wi < uint32_t(l->wordsBefore) + l->wordCount; ++wi) {
                            SeekWord(l, w, uint16_t(wi));
                            for (uint32_t ci = w->charsBefore; ci < uint32_t(w->charsBefore) + w->charCount; ++ci) {
                                SeekChar(w, SetChar(set, 0), uint16_t(ci));
                                if (SetChar(set, 0)->pass == pass && (err = draw(SetChar(set, 0)))) return err;
                            }
                        }
                    }
                }
            } else if (it->kind == ShapeRun) {
                for (uint32_t s = it->shapesBefore; s < uint32_t(it->shapesBefore) + it->shapeCount; ++s) {
                    SeekShape(it, SetShape(set, 0), uint16_t(s));
                    if ((err = draw(SetShape(set, 0)))) return err;
                }
            } else if (it->kind == DecorationRun) {
                for (uint32_t s = it->decorationsBefore; s < uint32_t(it->decorationsBefore) + it->decorationCount; ++s) {
                    SeekDecoration(it, SetDecoration(set, 0), uint16_t(s));
                    if ((err = draw(SetDecoration(set, 0)))) return err;
                }
            } else if (it->kind == ImageItem) {
                (void)ImageBox(it);
                (void)ItemImageDescriptor(it);
                // An image resolves to a shape whose outline is opened but not stepped through.
                ImageShape(it, ref);
                if ((err = kept(OpenOutline(ref, rd)))) return err;
            }
        }
    }
    return ERR_NONE;
}

ErrorCode WalkPage(PageContent* pc, bool stopAtError) {
    CursorSet* set = CursorSetCreate(nullptr);
    if (!set) return ERR_NO_MEMORY;
    for (int level : kWalkLevels) CursorSetRequest(set, level, 1);
    ErrorCode err = CursorSetAllocate(set);
    if (err == ERR_NONE) err = WalkPageElements(pc, set, stopAtError);
    CursorSetFree(set);
    return err;
}

}  // namespace tvl::common
