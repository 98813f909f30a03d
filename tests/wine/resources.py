#!/usr/bin/env python3
"""What fumo.exe tells Windows about itself, read from the built file with wrestool (icoutils).

The version information (Explorer's Properties, software inventories): product name, file description,
copyright and the project's version, both as text and as the fixed numbers. The application manifest:
exactly one (a second one, such as MinGW-w64's default manifest, would leave the loader to pick either),
naming Windows 10 and 11 as supported, per-monitor DPI awareness (PerMonitorV2, which Qt expects) and
long paths.

usage: resources.py WRESTOOL FUMO_EXE VERSION PRODUCT_NAME FILE_DESCRIPTION COPYRIGHT
"""
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

RT_VERSION, RT_MANIFEST = 16, 24
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def resources(wrestool, exe, kind):
    """The resources of one type in exe, as wrestool lists them."""
    listing = subprocess.run([wrestool, "-l", "--type=%d" % kind, exe], capture_output=True, text=True,
                             check=True).stdout
    return [line for line in listing.splitlines() if line.strip()]


def extract(wrestool, exe, kind):
    return subprocess.run([wrestool, "-x", "--raw", "--type=%d" % kind, exe], capture_output=True,
                          check=True).stdout


def align(offset):
    return (offset + 3) & ~3


def version_node(data, offset):
    """One node of a VS_VERSIONINFO tree: (key, value, children)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    at = align(key_end + 2)
    if value_type == 1:
        value = data[at:at + 2 * value_length].decode("utf-16-le").rstrip("\0")
        at += 2 * value_length
    else:
        value = data[at:at + value_length]
        at += value_length
    children = []
    at = align(at)
    while at < end:
        child = version_node(data, at)
        children.append(child[:3])
        at = align(child[3])
    return key, value, children, end


def check_version(data, version, product, description, copyright_line):
    key, fixed, children, _ = version_node(data, 0)
    expect(key == "VS_VERSION_INFO", "the version resource's root is %r" % key)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    expect(signature == 0xFEEF04BD, "the fixed version information has the signature %#x" % signature)
    numbers = [int(part) for part in version.split(".")] + [0] * (4 - len(version.split(".")))
    wanted = ((numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3])
    expect((file_ms, file_ls) == wanted, "file version %#x %#x, %s expected" % (file_ms, file_ls, version))
    expect((product_ms, product_ls) == wanted,
           "product version %#x %#x, %s expected" % (product_ms, product_ls, version))

    strings = {}
    for child_key, _, tables in children:
        if child_key == "StringFileInfo":
            for table_key, _, entries in tables:
                expect(table_key.upper() == "040904B0", "a string table for %s" % table_key)
                strings.update((name, value) for name, value, _ in entries)
    wanted_strings = {
        "ProductName": product,
        "FileDescription": description,
        "FileVersion": version,
        "ProductVersion": version,
        "LegalCopyright": copyright_line,
        "OriginalFilename": "fumo.exe",
    }
    for name, value in wanted_strings.items():
        expect(strings.get(name) == value, "%s is %r, %r expected" % (name, strings.get(name), value))
    expect(re.search(r"\b(19|20)\d\d\b", copyright_line or ""), "the copyright %r names no year" % copyright_line)


def check_manifest(text):
    root = ElementTree.fromstring(text)
    expect(root.tag == ASM_V1 + "assembly", "the manifest's root is %s" % root.tag)
    supported = [node.get("Id", "").lower() for node in root.iter(COMPATIBILITY + "supportedOS")]
    expect(WINDOWS_10_AND_11 in supported, "the manifest names Windows 10 and 11: %s" % supported)
    settings = {}
    for node in root.iter():
        if node.tag.startswith((SETTINGS_2005, SETTINGS_2016)):
            settings[node.tag] = (node.text or "").strip()
    expect(settings.get(SETTINGS_2016 + "dpiAwareness") == "PerMonitorV2",
           "dpiAwareness is %r" % settings.get(SETTINGS_2016 + "dpiAwareness"))
    expect(settings.get(SETTINGS_2005 + "dpiAware", "").lower() == "true/pm",
           "dpiAware is %r" % settings.get(SETTINGS_2005 + "dpiAware"))
    expect(settings.get(SETTINGS_2016 + "longPathAware", "").lower() == "true",
           "longPathAware is %r" % settings.get(SETTINGS_2016 + "longPathAware"))
    levels = [node.get("level") for node in root.iter(ASM_V3 + "requestedExecutionLevel")]
    expect(levels == ["asInvoker"], "the requested execution levels are %s" % levels)


def main():
    wrestool, exe, version, product, description, copyright_line = sys.argv[1:7]
    versions = resources(wrestool, exe, RT_VERSION)
    manifests = resources(wrestool, exe, RT_MANIFEST)
    expect(len(versions) == 1, "one version resource, found: %s" % versions)
    expect(len(manifests) == 1, "one manifest, found: %s" % manifests)
    if versions:
        check_version(extract(wrestool, exe, RT_VERSION), version, product, description, copyright_line)
    if manifests:
        check_manifest(extract(wrestool, exe, RT_MANIFEST))
    for failure in failures:
        print("resources: " + failure)
    if failures:
        sys.exit(1)
    print("resources: %s carries its version %s and one manifest" % (exe, version))


if __name__ == "__main__":
    main()
