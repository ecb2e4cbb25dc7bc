#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a normal
# build, once more under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
# The checks below name the project's folders from its root: a copy of them run from elsewhere would find nothing
# and pass.
for folder in Dorv Gendrel core bench fuzz; do
  [[ -d $folder ]] || { echo "error: $PWD has no $folder/; run the checks from a copy inside scripts/" >&2; exit 1; }
done

# Headers are named from an include root, never by climbing out of the including file's folder.
pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]\.\./'
if git rev-parse --git-dir >/dev/null 2>&1; then search=(git grep --untracked -InE); else search=(grep -rInE); fi
if "${search[@]}" "$pattern" -- Dorv Gendrel core bench fuzz >&2; then
  echo "error: the includes above climb out with ../; name each header from its include root" >&2
  exit 1
fi

# Outside XML is parsed only through GHXmlInput, which refuses document type declarations, bounds the declaration and
# checks the encoding, and which owns its reader and hands it out read-only. Checked by type: outside the gate no file
# names Qt's XML readers or QDomDocument (an alias or a subclass has to name one once, as does a factory of one) or
# includes their headers, or fills a DOM (setContent, its only parse, whatever the document's type is called); and in
# a file that uses the gate nothing feeds a reader (setDevice, addData) or casts the read-only one back. A line that says
# "// our own:" and why it reads only a file we wrote passes.
xml_named='\bQXml(StreamReader|SimpleReader|InputSource|Reader|DefaultHandler|ContentHandler|Query|Schema|SchemaValidator|NodeModelIndex)\b|\bQDomDocument\b|<(QtXml|QtXmlPatterns)(/[A-Za-z_.]+)?>|\bqxml(stream)?\.h\b|\bsetContent[[:space:]]*\('
xml_fed='\b(setDevice|addData)[[:space:]]*\(|\bconst_cast\b'
if git rev-parse --git-dir >/dev/null 2>&1; then
  mapfile -t xml_files < <(git ls-files --cached --others --exclude-standard -- Dorv Gendrel core bench fuzz |
    grep -E '\.(cpp|h)$' | grep -v -e '^core/src/xml/ghxmlinput\.cpp$' -e '^core/include/xml/ghxmlinput\.h$' -e '/tests/')
else
  mapfile -t xml_files < <(find Dorv Gendrel core bench fuzz -name '*.cpp' -o -name '*.h' |
    grep -v -e 'core/src/xml/ghxmlinput\.cpp$' -e 'core/include/xml/ghxmlinput\.h$' -e '/tests/')
fi
xml_bypass=$(
  grep -HInE "$xml_named" "${xml_files[@]}" || true
  for file in "${xml_files[@]}"; do
    grep -qs GHXmlInput "$file" || continue
    grep -HInE "$xml_fed" "$file" || true
  done
)
if grep -v '// our own:' <<<"$xml_bypass" | grep . >&2; then
  echo "error: the XML reads above go past GHXmlInput; read outside input through it" >&2
  exit 1
fi

# Zip entry names are decoded in one place, JXZipUtil::entryName (UTF-8 where an entry's flag says so, else code page
# 437): outside JXZipUtil's own sources (jxziputil.cpp and its jxziputil_*.cpp parts) nothing reads a name through
# QuaZip or minizip, whose own decoding takes the locale's.
# That includes finding an entry by its name: a QuaZipFile made from a name, or given one (setFileName in a file that
# names QuaZipFile), looks it up through QuaZip's decoding; one on an archive (QuaZipFile entry(&zip)) reads the
# current entry.
zip_names='\b(getFileNameList|getFileInfoList(64)?|getCurrentFileName|getActualFileName|setCurrentFile|getCurrentFileInfo|getFileInfo|unzGetCurrentFileInfo(64)?|unzGoTo(First|Next)File2|unzLocateFile)[[:space:]]*\(|\bJlCompress::|\bQuaZipDir\b|\bQuaZipFile[[:space:]]*([A-Za-z_][A-Za-z0-9_]*[[:space:]]*)?[({][[:space:]]*[^&)}[:space:]]'
if git rev-parse --git-dir >/dev/null 2>&1; then
  mapfile -t zip_files < <(git ls-files --cached --others --exclude-standard -- Dorv Gendrel core bench fuzz |
    grep -E '\.(cpp|h)$' | grep -v -e '^Gendrel/src/compress/jxziputil\(_[a-z]\+\)\?\.cpp$' -e '/tests/')
else
  mapfile -t zip_files < <(find Dorv Gendrel core bench fuzz -name '*.cpp' -o -name '*.h' |
    grep -v -e 'Gendrel/src/compress/jxziputil\(_[a-z]\+\)\?\.cpp$' -e '/tests/')
fi
zip_bypass=$(
  grep -HInE "$zip_names" "${zip_files[@]}" || true
  for file in "${zip_files[@]}"; do
    grep -qs QuaZipFile "$file" || continue
    grep -HInE '\bsetFileName[[:space:]]*\(' "$file" || true
  done
)
if grep . <<<"$zip_bypass" >&2; then
  echo "error: the zip entry names above are read past JXZipUtil::entryName; read them through JXZipUtil" >&2
  exit 1
fi

# The data layers (device databases, ride logs, workouts, device folders) are process-wide and serve one device at a
# time: the map devices' driver reaches them under its data lock alone, and anything else sets what they hold through
# it (JXZelto50::setLayersModelName). A use from elsewhere in the device library or the application fails here.
layers_pattern='GHDeviceDB|GHTraceLog|GHSqlCRUD|GHWorkoutProvider|GHTrainModel|GHDeviceFolders|GHPOIQuery|TraceLogDbm|GHSqlSavepoint|FavoriteDbm|RouteDbm|GHWorkoutModel|GHDbModel'
if git rev-parse --git-dir >/dev/null 2>&1; then
  layers_search=(git grep --untracked -InE "$layers_pattern" -- Gendrel/src Gendrel/include Dorv
    ':!Gendrel/src/device/zelto50/*' ':!Gendrel/include/device/zelto50/*')
else
  layers_search=(grep -rInE --exclude-dir=zelto50 "$layers_pattern" Gendrel/src Gendrel/include Dorv)
fi
if "${layers_search[@]}" >&2; then
  echo "error: the data layers are used above outside the map devices' data lock; go through JXZelto50" >&2
  exit 1
fi

bash scripts/install-deps.sh

jobs=$(nproc)
run_suite() {
  local folder=$1; shift
  cmake -S . -B "$folder" -G Ninja "$@" >/dev/null
  cmake --build "$folder" -j "$jobs"
  ctest --test-dir "$folder" --output-on-failure -j "$jobs"
}

echo "== tests"
# The hang bound is set each run: a folder the stress script configured has a longer one.
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJX_TEST_TIMEOUT=300
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# Built with clang: GCC does not report a dropped [[nodiscard]] result of a virtual call, clang does.
# Leaks inside the system's own libraries (cmake/asan/lsan-suppressions.txt says which and why) are not ours to mend.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$PWD/cmake/asan/lsan-suppressions.txt:print_suppressions=0" \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DJX_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DJX_TEST_TIMEOUT=300
