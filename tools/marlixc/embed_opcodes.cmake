# Writes the opcode table as a C++ string so that the decoder carries its own copy.
file(READ ${INPUT} text)
file(WRITE ${OUTPUT}.tmp
  "// Generated from allegrex-opcodes.tsv by embed_opcodes.cmake.\n"
  "#include \"tools/marlixc/decode/opcode_table.h\"\n"
  "namespace marlixc {\n"
  "const char* const opcode_table_text = R\"tsv(${text})tsv\";\n"
  "}\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
