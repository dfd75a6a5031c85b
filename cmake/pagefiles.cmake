# Writes the browser page's files into OUTPUT as entries of web::PageFile, so that the
# program serves them from memory: cmake -DSOURCE=dir -DOUTPUT=file -P pagefiles.cmake
set(entries "")
foreach(pair "/|index.html|text/html" "/app.js|app.js|text/javascript" "/style.css|style.css|text/css"
       "/favicon.ico|favicon.svg|image/svg+xml" "/manifest.webmanifest|manifest.webmanifest|application/manifest+json"
       "/sw.js|sw.js|text/javascript")
  string(REPLACE "|" ";" fields ${pair})
  list(GET fields 0 path)
  list(GET fields 1 name)
  list(GET fields 2 type)
  file(READ ${SOURCE}/${name} body)
  string(APPEND entries "{\"${path}\", \"${type}; charset=utf-8\", R\"vurida(${body})vurida\"},\n")
endforeach()
file(WRITE ${OUTPUT}.new "${entries}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
