# cmake -DSRC=<dist> -DDST=<out dir> -DPROBE=<probe.js> -DPORT=<n> -P make_probe_dist.cmake
# Copies the built document and loads the startup probe first in its host page.
file(REMOVE_RECURSE "${DST}")
file(COPY "${SRC}/" DESTINATION "${DST}")
file(READ "${PROBE}" probe)
string(REPLACE "__PORT__" "${PORT}" probe "${probe}")
file(WRITE "${DST}/assets/bench-probe.js" "${probe}")
file(READ "${DST}/index.html" page)
string(FIND "${page}" "<head>" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no <head> in ${DST}/index.html")
endif()
string(REPLACE "<head>" "<head><script type=\"module\" src=\"/assets/bench-probe.js\"></script>" page "${page}")
file(WRITE "${DST}/index.html" "${page}")
