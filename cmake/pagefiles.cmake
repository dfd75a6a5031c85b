# Writes the browser page's files into OUTPUT as entries of web::PageFile, so that the
# program serves them from memory: cmake -DSOURCE=dir -DOUTPUT=file -P pagefiles.cmake
set(entries "")
foreach(pair "/|index.html|text/html" "/app.js|app.js|text/javascript" "/style.css|style.css|text/css")
  string(REPLACE "|" ";" parts ${pair})
  list(GET parts 0 path)
  list(GET parts 1 name)
  list(GET parts 2 type)
  file(READ ${SOURCE}/${name} body)
  string(APPEND entries "{\"${path}\", \"${type}; charset=utf-8\", R\"vurida(${body})vurida\"},\n")
endforeach()
file(WRITE ${OUTPUT}.new "${entries}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
