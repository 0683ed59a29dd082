#!/usr/bin/python3
"""Reads the export directories of Korvane64.dll, Tarnwick.dll and Ostrivel.dll (Debian's python3-pefile)
and checks every row by name and ordinal: Korvane64 against the module-definition file generated from
the export table, Tarnwick and Ostrivel against the exports their Linux builds have."""
import argparse
import os
import re
import sys

import pefile

TARNWICK = """cJSON_Version cJSON_InitHooks cJSON_malloc cJSON_free cJSON_Parse cJSON_ParseWithLength
cJSON_ParseWithOpts cJSON_ParseWithLengthOpts cJSON_GetErrorPtr cJSON_Minify cJSON_Print cJSON_PrintUnformatted
cJSON_PrintBuffered cJSON_PrintPreallocated cJSON_GetArraySize cJSON_GetArrayItem cJSON_GetObjectItem
cJSON_GetObjectItemCaseSensitive cJSON_HasObjectItem cJSON_GetStringValue cJSON_GetNumberValue cJSON_IsInvalid
cJSON_IsFalse cJSON_IsTrue cJSON_IsBool cJSON_IsNull cJSON_IsNumber cJSON_IsString cJSON_IsArray cJSON_IsObject
cJSON_IsRaw cJSON_CreateNull cJSON_CreateTrue cJSON_CreateFalse cJSON_CreateBool cJSON_CreateNumber
cJSON_CreateString cJSON_CreateRaw cJSON_CreateRaw_length cJSON_CreateArray cJSON_CreateObject
cJSON_CreateStringReference cJSON_CreateObjectReference cJSON_CreateArrayReference cJSON_CreateIntArray
cJSON_CreateFloatArray cJSON_CreateDoubleArray cJSON_CreateStringArray cJSON_AddItemToArray cJSON_AddItemToObject
cJSON_AddItemToObjectCS cJSON_AddItemReferenceToArray cJSON_AddItemReferenceToObject cJSON_InsertItemInArray
cJSON_AddNullToObject cJSON_AddTrueToObject cJSON_AddFalseToObject cJSON_AddBoolToObject cJSON_AddNumberToObject
cJSON_AddStringToObject cJSON_AddRawToObject cJSON_AddObjectToObject cJSON_AddArrayToObject
cJSON_DetachItemViaPointer cJSON_DetachItemFromArray cJSON_DeleteItemFromArray cJSON_DetachItemFromObject
cJSON_DetachItemFromObjectCaseSensitive cJSON_DeleteItemFromObject cJSON_DeleteItemFromObjectCaseSensitive
cJSON_ReplaceItemViaPointer cJSON_ReplaceItemInArray cJSON_ReplaceItemInObject cJSON_ReplaceItemInObjectCaseSensitive
cJSON_SetNumberHelper cJSON_SetValuestring cJSON_Delete cJSON_Duplicate cJSON_Compare
GetVersion _Z10GetVersionPc GetCurrentPath Test nTarn
Tarn_StartMotorReturnZeroThread Tarn_CloseMotorReturnZeroThread Tarn_ShowMotorReturnZeroWindow
Tarn_HideMotorReturnZeroWindow Tarn_ExitMotorReturnZeroWindow Tarn_StartMotorReturnZero Tarn_StopMotorReturnZero
_ZN9SingletonI10TarnServerE8instanceEv _ZN9SingletonI10TarnServerE7destroyEv _ZN9SingletonI10TarnServerE9_instanceE
_ZN9SingletonI10TarnServerE6_mutexE _ZTV9SingletonI10TarnServerE _ZTV10TarnServer _ZN10TarnServer3RunEv
_ZN10TarnServer11SetStopFlagEv _ZN10TarnServer4StopEv _ZN4CLog11GetInstanceEv _ZN4CLog4LogfEPKcz _ZN4CLogD1Ev""".split()


def exports(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    rows = {}
    for symbol in pe.DIRECTORY_ENTRY_EXPORT.symbols:
        rows[symbol.ordinal] = symbol.name.decode() if symbol.name else None
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--def", dest="deffile", required=True)
    parser.add_argument("--bin", required=True)
    args = parser.parse_args()
    failures = []

    expected = {}
    for line in open(args.deffile, encoding="ascii"):
        m = re.match(r"\s+(\w+) @(\d+)( NONAME)?$", line)
        if m:
            expected[int(m.group(2))] = None if m.group(3) else m.group(1)
    korvane = exports(os.path.join(args.bin, "Korvane64.dll"))
    if len(expected) != 180 or sum(1 for v in expected.values() if v is None) != 38:
        failures.append(f"Korvane64.def: {len(expected)} rows, expected 178 of the table and 2 helpers, 38 NONAME")
    for ordinal, name in sorted(expected.items()):
        if ordinal not in korvane:
            failures.append(f"Korvane64.dll: ordinal {ordinal} ({name or 'NONAME'}) missing")
        elif korvane[ordinal] != name:
            failures.append(f"Korvane64.dll: ordinal {ordinal} is {korvane[ordinal]}, expected {name or 'NONAME'}")
    for ordinal in sorted(set(korvane) - set(expected)):
        failures.append(f"Korvane64.dll: ordinal {ordinal} ({korvane[ordinal]}) not in the table")

    tarnwick = set(v for v in exports(os.path.join(args.bin, "Tarnwick.dll")).values() if v)
    for name in TARNWICK:
        if name not in tarnwick:
            failures.append(f"Tarnwick.dll: {name} missing")

    ostrivel = set(v for v in exports(os.path.join(args.bin, "Ostrivel.dll")).values() if v)
    if ostrivel != {"GetMotorHomeSpeed"}:
        failures.append(f"Ostrivel.dll exports {sorted(ostrivel)}, expected GetMotorHomeSpeed alone")

    for f in failures:
        print(f)
    print(f"export directories: Korvane64 {len(korvane)} rows, Tarnwick {len(tarnwick)} names, "
          f"Ostrivel {len(ostrivel)}: {'ok' if not failures else 'FAILED'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
