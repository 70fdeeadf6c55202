#!/usr/bin/python3
"""Joins the per-script subsets of the Onest variable font into one WOFF2 file.

The font package ships Onest cut by script (latin, latin-ext, cyrillic, cyrillic-ext), each a
variable TrueType font over the weight axis 100..900. pyftmerge cannot merge variable fonts
(fontTools' merger has no rule for the variation store), so this does the narrow merge these
subsets allow: they come from one source font and keep its glyph names, so a glyph name means
the same outline in every subset. The first file is the base; every glyph the base lacks is
copied in with its outline, its weight variations and its metrics, and its code points join
the character map. Layout tables (kerning, ligatures) stay those of the base, and HVAR is
dropped, so advance widths vary through the outline variations' phantom points instead.

Usage: merge_font.py OUT.woff2 BASE.woff2 MORE.woff2...
"""
import copy
import sys

from fontTools.ttLib import TTFont


def components_of(glyf, name):
    glyph = glyf[name]
    if glyph.isComposite():
        return [c.glyphName for c in glyph.components]
    return []


def merge(base_path, extra_paths):
    base = TTFont(base_path)
    order = list(base.getGlyphOrder())
    known = set(order)
    glyf, gvar, hmtx = base["glyf"], base["gvar"], base["hmtx"]
    cmap_tables = [t for t in base["cmap"].tables if t.isUnicode()]

    for path in extra_paths:
        extra = TTFont(path)
        if "fvar" not in extra or [a.axisTag for a in extra["fvar"].axes] != [a.axisTag for a in base["fvar"].axes]:
            raise SystemExit(f"merge_font: {path} does not share the base font's variation axes")
        xglyf, xgvar, xhmtx = extra["glyf"], extra["gvar"], extra["hmtx"]

        def take(name):
            # Components first, so a composite never points at a glyph the font lacks.
            stack = [name]
            while stack:
                current = stack.pop()
                if current in known:
                    continue
                known.add(current)
                order.append(current)
                glyf.glyphs[current] = copy.deepcopy(xglyf[current])
                if current in xgvar.variations:
                    gvar.variations[current] = copy.deepcopy(xgvar.variations[current])
                hmtx.metrics[current] = xhmtx.metrics[current]
                stack.extend(components_of(xglyf, current))

        for code, name in extra["cmap"].getBestCmap().items():
            take(name)
            for table in cmap_tables:
                if code <= 0xFFFF or table.format in (12, 13):
                    table.cmap.setdefault(code, name)

    base.setGlyphOrder(order)
    glyf.glyphOrder = order
    if "HVAR" in base:
        del base["HVAR"]
    base["OS/2"].recalcUnicodeRanges(base)
    base["maxp"].recalc(base)
    return base


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    font = merge(argv[1], argv[2:])
    font.flavor = "woff2"
    font.save(argv[0])


if __name__ == "__main__":
    main(sys.argv[1:])
