"""Writes a copy of a font whose default glyphs are those of its "tnum" feature, under a new
family name. Qt 6.4 cannot switch OpenType features from QML, so tabular figures need a
font that has them by default.

usage: freeze_tnum.py SOURCE TARGET FAMILY
"""
import sys

from fontTools.ttLib import TTFont


def tnum_substitutions(font):
    gsub = font["GSUB"].table if "GSUB" in font else None
    if gsub is None or gsub.FeatureList is None:
        return {}
    lookup_indices = set()
    for record in gsub.FeatureList.FeatureRecord:
        if record.FeatureTag == "tnum":
            lookup_indices.update(record.Feature.LookupListIndex)
    mapping = {}
    for index in sorted(lookup_indices):
        lookup = gsub.LookupList.Lookup[index]
        for sub in lookup.SubTable:
            if lookup.LookupType == 7:  # extension wrapper
                sub = sub.ExtSubTable
            if getattr(sub, "mapping", None):
                mapping.update(sub.mapping)
    return mapping


def rename(font, family):
    style = font["name"].getDebugName(2) or "Regular"
    ps_family = family.replace(" ", "")
    names = {
        1: family,
        4: f"{family} {style}" if style != "Regular" else family,
        6: f"{ps_family}-{style.replace(' ', '')}",
        16: family,
    }
    for record in list(font["name"].names):
        if record.nameID in names:
            record.string = names[record.nameID]
        elif record.nameID == 3:
            record.string = f"{names[6]};tnum"
    if "CFF " in font:
        cff = font["CFF "].cff
        cff.fontNames = [names[6]]
        top = cff.topDictIndex[0]
        top.FamilyName = family
        top.FullName = names[4]


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    source, target, family = argv[1:]
    font = TTFont(source)
    mapping = tnum_substitutions(font)
    for table in font["cmap"].tables:
        for code, glyph in list(table.cmap.items()):
            if glyph in mapping:
                table.cmap[code] = mapping[glyph]
    rename(font, family)
    font.save(target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
