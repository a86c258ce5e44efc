"""The library that the deployment fake starts with, and the files behind its items: made the
same way at every start, so that tests may name what they will find.

    seed()        -> {"items": [...], "collections": [...], "groups": [...], "suggestions": [...]}
    preview(item) -> PNG bytes of the item's preview picture
    file_of(item) -> (bytes, MIME type) of the item's stored file

Public catalogue: 500 items that are not adult, 100 of each kind (template, font, print, image,
phrase; the images cycle through the subtypes image, background and pattern), newest first by
number, plus ADULT_ITEMS public items with adult categories. The items of OWN_USER (the account
service's default user) follow (among them a TIFF file and a title too long for a file name),
with one collection of two groups.

Python's standard library only (the pictures are PNG files written here).
"""

import colorsys
import glob
import json
import math
import os
import struct
import zlib

KINDS = ("template", "font", "print", "image", "phrase")
IMAGE_SUBTYPES = ("image", "background", "pattern")
PUBLIC_ITEMS = 500
ADULT_ITEMS = 6
OWN_USER = "user-1"
MAKER = "maker"
# Creation times: one hour apart, the newest item first.
NEWEST = 1_767_225_600_000  # 2026-01-01T00:00:00Z
HOUR = 3_600_000

ADJECTIVES = ("Retro", "Golden", "Quiet", "Wild", "Vintage", "Bold", "Misty", "Sunny", "Coastal", "Urban",
              "Rustic", "Neon", "Pastel", "Midnight", "Autumn", "Spring", "Desert", "Alpine", "Velvet", "Cosmic")
NOUNS = {
    "template": ("Poster", "Flyer", "Menu", "Invitation", "Label", "Card", "Banner", "Sticker Sheet"),
    "font": ("Sans", "Script", "Serif", "Grotesk", "Slab", "Display", "Mono", "Brush"),
    "print": ("Mountain", "Coffee", "Owl", "Wave", "Cactus", "Fox", "Bicycle", "Lighthouse"),
    "image": ("Sunset", "Forest", "Meadow", "City", "Harbor", "Canyon", "Garden", "Lagoon"),
    "phrase": ("Quotes", "Sayings", "Puns", "Greetings", "Toasts", "Mottos", "Wishes", "Slogans"),
}
TAGS = ("retro", "vintage", "minimal", "floral", "outdoors", "coffee", "summer", "winter", "kids",
        "wedding", "halloween", "typography", "botanical", "geometric", "ocean", "mountain")
PHRASES = ("But first, coffee", "Stay wild", "Good vibes only", "Adventure awaits", "Home sweet home",
           "Dream big", "Less is more", "Keep it simple", "Hello sunshine", "Salt in the air",
           "Born to roam", "Make it happen", "Sweater weather", "Bloom where you are planted")
ADULT = ("sexual", "profanity", "drugs", "politics")
# Two of OWN_USER's items: a TIFF picture, and a picture whose title of 100 CJK characters (300
# bytes of UTF-8) is longer than a file name may be.
SCAN_TITLE = "Dock Scan"
LONG_TITLE = "港湾の夕暮れ" * 16 + "港湾の夕"
MIME = {"template": "application/json", "font": "font/ttf", "print": "image/png", "image": "image/png",
        "phrase": "text/plain"}
# The system's DejaVu faces (fonts-dejavu-core), by family name: the files of the font items.
FONT_FILES = {
    "DejaVu Sans": "DejaVuSans.ttf", "DejaVu Sans Bold": "DejaVuSans-Bold.ttf",
    "DejaVu Serif": "DejaVuSerif.ttf", "DejaVu Serif Bold": "DejaVuSerif-Bold.ttf",
    "DejaVu Sans Mono": "DejaVuSansMono.ttf", "DejaVu Sans Mono Bold": "DejaVuSansMono-Bold.ttf",
}
FONT_FOLDERS = ("/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/dejavu")


def font_path(family):
    for folder in FONT_FOLDERS:
        path = os.path.join(folder, FONT_FILES[family])
        if os.path.exists(path):
            return path
    found = sorted(glob.glob("/usr/share/fonts/**/*.ttf", recursive=True))
    if not found:
        raise FileNotFoundError("no TrueType font on this machine (fonts-dejavu-core is missing)")
    return found[0]


def hue_of(number):
    return (number * 0.61803398875) % 1.0


def rgb(hue, saturation, value):
    return bytes(round(c * 255) for c in colorsys.hsv_to_rgb(hue % 1.0, saturation, value))


def item_record(number, kind, visibility, owner, subtype=None, adult=()):
    """One item as the backend keeps it (the fields the page reads, and the owner)."""
    index = number // len(KINDS)
    adjective = ADJECTIVES[index % len(ADJECTIVES)]
    noun = NOUNS[kind][(index // len(ADJECTIVES) + index) % len(NOUNS[kind])]
    tags = [TAGS[(number * 7 + k * 5) % len(TAGS)] for k in range(2 + number % 2)]
    if noun.lower() in TAGS and noun.lower() not in tags:
        tags.insert(0, noun.lower())
    item = {
        "id": f"item{number:04d}",
        "kind": kind,
        "title": f"{adjective} {noun}",
        "tags": list(dict.fromkeys(tags)),
        "adult": list(adult),
        "visibility": visibility,
        "owner": owner,
        "likes": (number * 37) % 251,
        "likedBy": [],
        # A few previews still being made, and a few that failed.
        "previewState": "pending" if number % 97 == 13 else "failed" if number % 89 == 41 else "ready",
        "mime": MIME[kind],
        "createdAt": NEWEST - number * HOUR,
        "state": "active",
        "hue": hue_of(number),
    }
    if kind == "template":
        item["width"], item["height"] = (1080, 1350) if number % 3 else (1200, 900)
    elif kind == "image":
        item["subtype"] = subtype or IMAGE_SUBTYPES[index % len(IMAGE_SUBTYPES)]
        item["width"], item["height"] = 2400, 1800
    elif kind == "font":
        families = list(FONT_FILES)
        item["fontFamily"] = families[index % len(families)]
        item["mime"] = "font/ttf"
    elif kind == "print":
        light = index % 2 == 0
        item["surfaceColor"] = "#" + rgb(item["hue"], 0.18 if light else 0.6, 0.96 if light else 0.22).hex().upper()
    elif kind == "phrase":
        start = number % len(PHRASES)
        item["lines"] = [PHRASES[(start + k) % len(PHRASES)] for k in range(3 + number % 5)]
    if kind == "font":
        item["size"] = os.path.getsize(font_path(item["fontFamily"]))
    elif kind in ("phrase", "template"):
        item["size"] = len(file_of(item)[0])
    else:
        item["size"] = 40_000 + number * 13
    return item


def seed():
    items = []
    for number in range(PUBLIC_ITEMS):
        items.append(item_record(number, KINDS[number % len(KINDS)], "public", MAKER))
    for k in range(ADULT_ITEMS):
        number = PUBLIC_ITEMS + k
        items.append(item_record(number, ("print", "phrase")[k % 2], "public", MAKER, adult=[ADULT[k % len(ADULT)]]))
    own = [("image", "My Sketch"), ("print", "Shop Banner"), ("phrase", "Sale Phrases"), ("template", "Logo Draft"),
           ("image", SCAN_TITLE), ("image", LONG_TITLE)]
    for k, (kind, title) in enumerate(own):
        item = item_record(PUBLIC_ITEMS + ADULT_ITEMS + k, kind, "private", OWN_USER)
        item["title"] = title
        if title == SCAN_TITLE:
            # A file type without an extension of the page's table.
            item["mime"] = "image/tiff"
            item["size"] = len(file_of(item)[0])
        items.append(item)
    prints = [i["id"] for i in items if i["kind"] == "print" and i["visibility"] == "public" and not i["adult"]][:3]
    fonts = [i["id"] for i in items if i["kind"] == "font" and i["visibility"] == "public"][:2]
    groups = [
        {"id": "group0001", "name": "Beach Prints", "kind": "print", "owner": OWN_USER, "items": prints},
        {"id": "group0002", "name": "Sunny Fonts", "kind": "font", "owner": OWN_USER, "items": fonts},
    ]
    collections = [{"id": "coll0001", "name": "Summer Shop", "owner": OWN_USER, "groups": ["group0001", "group0002"]}]
    suggestions = [
        {"id": "sugg0001", "tag": "seaside", "itemId": items[3]["id"], "by": "user-2"},
        {"id": "sugg0002", "tag": "hand-drawn", "itemId": items[7]["id"], "by": "user-2"},
    ]
    return {"items": items, "collections": collections, "groups": groups, "suggestions": suggestions}


# ---- files ---------------------------------------------------------------------------------------

def png(width, height, rows, alpha=False):
    """A PNG file of `rows` (one bytes object per row: RGB, or RGBA with `alpha`)."""
    def chunk(kind, data):
        return struct.pack("!I", len(data)) + kind + data + struct.pack("!I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack("!IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")


def span_row(width, background, spans):
    """A row of `background` pixels with each (start, end, colour) span painted over it."""
    row = bytearray(background * width)
    size = len(background)
    for start, end, colour in spans:
        start, end = max(0, int(start)), min(width, int(end))
        if end > start:
            row[start * size:end * size] = colour * (end - start)
    return bytes(row)


def blend(a, b, t):
    return bytes(round(x + (y - x) * t) for x, y in zip(a, b))


def circle_span(y, cx, cy, r):
    d = r * r - (y - cy) ** 2
    if d < 0:
        return None
    w = math.sqrt(d)
    return cx - w, cx + w


def tiff(width, height, rows):
    """An uncompressed baseline TIFF file of RGB `rows`, the pixels first and the directory after
    them."""
    pixels = b"".join(rows)
    bits_at = 8 + len(pixels)
    resolution_at = bits_at + 6
    directory_at = resolution_at + 8
    entries = [  # (tag, type: 3 short, 4 long, 5 rational, count, value or offset)
        (256, 4, 1, width), (257, 4, 1, height), (258, 3, 3, bits_at), (259, 3, 1, 1), (262, 3, 1, 2),
        (273, 4, 1, 8), (277, 3, 1, 3), (278, 4, 1, height), (279, 4, 1, len(pixels)),
        (282, 5, 1, resolution_at), (283, 5, 1, resolution_at), (296, 3, 1, 2),
    ]
    directory = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if kind == 3 and count == 1:
            directory += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            directory += struct.pack("<HHII", tag, kind, count, value)
    directory += struct.pack("<I", 0)
    return (b"II*\x00" + struct.pack("<I", directory_at) + pixels + struct.pack("<HHH", 8, 8, 8)
            + struct.pack("<II", 72, 1) + directory)


def picture(item, width, height):
    """A landscape (PNG)."""
    return png(width, height, picture_rows(item, width, height))


def picture_rows(item, width, height):
    """A landscape's RGB rows: a sky in two colours, a sun and a mountain (background and pattern
    fill the whole frame with bands or a checked pattern instead)."""
    hue = item["hue"]
    top, bottom = rgb(hue, 0.55, 0.95), rgb(hue + 0.08, 0.75, 0.55)
    sun, hill = rgb(hue + 0.5, 0.6, 1.0), rgb(hue + 0.3, 0.65, 0.35)
    subtype = item.get("subtype", "image")
    rows = []
    for y in range(height):
        sky = blend(top, bottom, y / max(1, height - 1))
        if subtype == "pattern":
            tile = 24
            on = (y // tile) % 2
            spans = [(x, x + tile, sun) for x in range(on * tile, width, 2 * tile)]
            rows.append(span_row(width, sky, spans))
            continue
        if subtype == "background":
            band = (y * 6 // height) % 2
            rows.append(span_row(width, sky if band else blend(sky, sun, 0.25), []))
            continue
        spans = []
        found = circle_span(y, width * 0.7, height * 0.32, height * 0.16)
        if found:
            spans.append((found[0], found[1], sun))
        peak = height * 0.45
        if y >= peak:
            half = (y - peak) / (height - peak) * width * 0.55
            spans.append((width * 0.35 - half, width * 0.35 + half, hill))
        rows.append(span_row(width, sky, spans))
    return rows


def print_art(item, size=200):
    """A badge on a clear ground: the print's own colour shows through around it."""
    hue = item["hue"]
    clear, ring, core, bar = b"\x00\x00\x00\x00", rgb(hue, 0.7, 0.9) + b"\xff", rgb(hue + 0.5, 0.5, 1.0) + b"\xff", rgb(hue + 0.2, 0.8, 0.5) + b"\xff"
    rows = []
    c = size / 2
    for y in range(size):
        spans = []
        outer = circle_span(y, c, c * 0.85, size * 0.36)
        if outer:
            spans.append((outer[0], outer[1], ring))
        inner = circle_span(y, c, c * 0.85, size * 0.26)
        if inner:
            spans.append((inner[0], inner[1], core))
        if size * 0.8 <= y < size * 0.9:
            spans.append((size * 0.2, size * 0.8, bar))
        rows.append(span_row(size, clear, spans))
    return png(size, size, rows, alpha=True)


def template_art(item):
    """A page: a header bar, a picture block and lines of text."""
    width, height = (192, 240) if item.get("height", 0) >= item.get("width", 0) else (240, 180)
    hue = item["hue"]
    paper, header, block, text = rgb(hue, 0.08, 0.98), rgb(hue, 0.7, 0.45), rgb(hue + 0.45, 0.5, 0.85), rgb(hue, 0.2, 0.55)
    rows = []
    for y in range(height):
        spans = []
        if y < height * 0.14:
            spans.append((0, width, header))
        elif height * 0.2 <= y < height * 0.6:
            spans.append((width * 0.1, width * 0.9, block))
        elif y >= height * 0.66 and (y - int(height * 0.66)) % 14 < 6:
            line = (y - int(height * 0.66)) // 14
            spans.append((width * 0.1, width * (0.9 - 0.15 * (line % 3)), text))
        rows.append(span_row(width, paper, spans))
    return png(width, height, rows)


def preview(item):
    """The item's preview picture (PNG)."""
    if item["kind"] == "print":
        return print_art(item)
    if item["kind"] == "template":
        return template_art(item)
    return picture(item, 240, 180)


def file_of(item):
    """The item's stored file and its MIME type."""
    kind = item["kind"]
    if kind == "font":
        with open(font_path(item["fontFamily"]), "rb") as f:
            return f.read(), "font/ttf"
    if kind == "phrase":
        return ("\n".join(item.get("lines", [])) + "\n").encode("utf-8"), "text/plain"
    if kind == "template":
        document = {"format": "fmora-template", "title": item["title"], "width": item["width"],
                    "height": item["height"], "layers": [{"type": "text", "text": item["title"]}]}
        return json.dumps(document).encode("utf-8"), "application/json"
    if item["mime"] == "image/tiff":
        return tiff(240, 180, picture_rows(item, 240, 180)), "image/tiff"
    return preview(item), "image/png"
