#!/usr/bin/python3
"""Independent writer of preset text: renders the expected text of each preset described on stdin.

Input (the file named by the first argument), one item a line (floats as the hex bits of their float32 value):
  settings <mode> <mastering_level> <white_level_idx> <opacity> <blur> <use_custom_range 0|1>
           <custom_min_rgba x4> <custom_max_rgba x4> <custom_min> <custom_max> <scale_type>
  stop <pos> <locked> <r> <g> <b> <a> <grayscale_up> <grayscale_down> <sharp_up> <sharp_down> <ind_id>
  end
Output: the text of each preset followed by a line holding only "=====".
"""
import struct
import sys


def f32(bits):
    return struct.unpack("<f", struct.pack("<I", int(bits, 16)))[0]


def number(bits):
    return "%.9g" % f32(bits)


def boolean(flag):
    return "true" if flag == "1" else "false"


def colour(fields):
    return [("r", number(fields[0])), ("g", number(fields[1])), ("b", number(fields[2])), ("a", number(fields[3]))]


def render(value, indent):
    """Pretty JSON: objects are lists of (key, value) pairs, arrays are plain lists, leaves are strings."""
    pad = " " * (indent + 4)
    if isinstance(value, str):
        return '"' + value + '"'
    if value and isinstance(value[0], tuple):
        members = [pad + '"' + key + '": ' + render(v, indent + 4) for key, v in value]
        return "{\n" + ",\n".join(members) + "\n" + " " * indent + "}"
    members = [pad + render(v, indent + 4) for v in value]
    return "[\n" + ",\n".join(members) + "\n" + " " * indent + "]"


def preset(settings, stops):
    mode = int(settings[0])
    hdr = mode == 1
    root = [("mode", str(mode))]
    if hdr:
        root += [("mastering_level", number(settings[1])), ("white_level_idx", str(int(settings[2])))]
    root += [
        ("opacity", number(settings[3])),
        ("blur", str(int(settings[4]))),
        ("use_custom_range", boolean(settings[5])),
        ("custom_min_rgba", colour(settings[6:10])),
        ("custom_max_rgba", colour(settings[10:14])),
        ("custom_min", number(settings[14])),
        ("custom_max", number(settings[15])),
        ("scale_type", str(int(settings[16]))),
    ]
    ranges = []
    for s in stops:
        obj = [("pos", number(s[0])), ("locked", boolean(s[1])), ("rgba", colour(s[2:6])),
               ("grayscale_up", boolean(s[6])), ("grayscale_down", boolean(s[7])),
               ("sharp_up", boolean(s[8])), ("sharp_down", boolean(s[9]))]
        if hdr:
            obj.append(("ind_id", str(int(s[10]))))
        ranges.append(obj)
    root.append(("ranges", ranges if ranges else ""))
    return render(root, 0) + "\n"


def main():
    settings, stops = None, []
    for line in open(sys.argv[1]):
        fields = line.split()
        if not fields:
            continue
        if fields[0] == "settings":
            settings, stops = fields[1:], []
        elif fields[0] == "stop":
            stops.append(fields[1:])
        elif fields[0] == "end":
            sys.stdout.write(preset(settings, stops) + "=====\n")


main()
