# Every fuzz target: one line here, a source file targets/<name>.cpp and a seed folder corpus/<name>/.
# Reproducers of fixed crashes go in crashes/<name>/; both folders are replayed by the normal build's tests.
# varno_fuzz_target(<name> <library>...) links the target against the given libraries of the main build.
varno_fuzz_target(image_by_content doclayer)
varno_fuzz_target(image_by_extension doclayer)
varno_fuzz_target(pdf_page doclayer)
varno_fuzz_target(engine_reply doclayer)
varno_fuzz_target(request_body docsvc_routes)
varno_fuzz_target(serve_line ocr_engine varno_base)
varno_fuzz_target(mail_mime doclayer)
varno_fuzz_target(mail_header_text doclayer)
varno_fuzz_target(text_bytes doclayer)
varno_fuzz_target(archive_zip doclayer)
varno_fuzz_target(udf_text doclayer)
varno_fuzz_target(office_xml doclayer)
varno_fuzz_target(office_text doclayer)
varno_fuzz_target(office_doc_pieces doclayer)
varno_fuzz_target(office_biff doclayer)
varno_fuzz_target(rmqr_symbol doclayer)
