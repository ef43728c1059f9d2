# cmake -DSOURCE=layer -DOUTPUT=bin -P lay_out_layer.cmake: lays out the shipped layer in
# OUTPUT as an update does. The files an update replaces (the support sources, the texts
# and the _latest copies) are copied whenever they differ or are missing; custom.8 and
# syntax.8 are the user's, and are copied only where nothing stands at their names. A
# changed shipped syntax.8 reaches the user's through syntax_latest.8, which the editor
# adopts, keeping an edited syntax.8 beside it.
set(replaced
    inject.8 inject.8
    api.8 api.8
    themes_latest.8 themes_latest.8
    readme.txt readme.txt
    changelog.txt changelog.txt
    custom.8 custom_latest.8
    syntax.8 syntax_latest.8)
list(LENGTH replaced words)
math(EXPR last "${words} - 1")
foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET replaced ${i} source)
    list(GET replaced ${j} target)
    file(COPY_FILE ${SOURCE}/${source} ${OUTPUT}/${target} ONLY_IF_DIFFERENT)
endforeach()

foreach(name custom.8 syntax.8)
    # A link, even one that leads nowhere, is the user's too.
    if(NOT EXISTS ${OUTPUT}/${name} AND NOT IS_SYMLINK ${OUTPUT}/${name})
        file(COPY_FILE ${SOURCE}/${name} ${OUTPUT}/${name})
    endif()
endforeach()
