# Sourced by scripts/build-windows: how each third-party library is cross-built into the
# prefix $P from its unpacked Debian source in the current folder. Each recipe builds only
# the static library (no programs, tests or documentation) to keep the first run short.
# Expects: P (prefix), TV_TOOLCHAIN (the CMake toolchain file), TRIPLE, NATIVE_DIR (a
# folder for ICU's native tools).

tvw_env() {
    export CC="$TRIPLE-gcc-posix" CXX="$TRIPLE-g++-posix"
    export AR="$TRIPLE-gcc-ar-posix" RANLIB="$TRIPLE-gcc-ranlib-posix"
    export WINDRES="$TRIPLE-windres" RC="$TRIPLE-windres" STRIP="$TRIPLE-strip"
    export CPPFLAGS="-I$P/include -D_WIN32_WINNT=0x0A00" LDFLAGS="-L$P/lib"
    export CFLAGS="-O2" CXXFLAGS="-O2"
    export PKG_CONFIG_LIBDIR="$P/lib/pkgconfig" PKG_CONFIG_PATH=""
}

tvw_make() { nice -n 10 make -j2 "$@"; }

tvw_configure() {
    nice -n 10 ./configure --host="$TRIPLE" --prefix="$P" --enable-static --disable-shared \
        --disable-dependency-tracking "$@" >configure.log 2>&1 || {
        tail -n 40 configure.log >&2
        return 1
    }
}

tvw_cmake() {
    nice -n 10 cmake -S . -B _build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TV_TOOLCHAIN" \
        -DTV_WIN_DEPS="$P" -DCMAKE_INSTALL_PREFIX="$P" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_LIBDIR=lib "$@" >cmake.log 2>&1 || {
        tail -n 40 cmake.log >&2
        return 1
    }
    nice -n 10 cmake --build _build -j2 >build.log 2>&1 || {
        tail -n 40 build.log >&2
        return 1
    }
    cmake --install _build >install.log 2>&1
}

# Adds a definition to a .pc file's Cflags: the library's headers need it to declare its
# functions for a static link (otherwise they are marked as DLL imports).
tvw_pc_define() {
    sed -i "s|^Cflags:\(.*\)$|Cflags:\1 $2|" "$P/lib/pkgconfig/$1.pc"
}

build_zlib() {
    # Debian's zlib source leaves out win32/, and zlib's CMake build always adds a DLL:
    # the library is its fifteen C files.
    local f objs=()
    for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast \
        inflate inftrees trees uncompr zutil; do
        nice -n 10 "$CC" $CFLAGS -D_WIN32_WINNT=0x0A00 -c "$f.c" -o "$f.o" &
        objs+=("$f.o")
        if (( ${#objs[@]} % 2 == 0 )); then wait; fi
    done
    wait
    "$AR" rcs libz.a "${objs[@]}"
    install -d "$P/include" "$P/lib/pkgconfig"
    install -m 0644 zlib.h zconf.h "$P/include/"
    install -m 0644 libz.a "$P/lib/"
    local version
    version="$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' zlib.h)"
    cat >"$P/lib/pkgconfig/zlib.pc" <<EOF
prefix=$P
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zlib
Description: zlib compression library
Version: $version
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
}

build_openssl() {
    # Only the libraries (build_libs): the openssl program, tests and manuals are skipped.
    nice -n 10 ./Configure mingw64 no-shared no-tests --prefix="$P" --libdir=lib \
        --openssldir="$P/ssl" CC="$CC" AR="$AR" RANLIB="$RANLIB" RC="$RC" \
        -D_WIN32_WINNT=0x0A00 >configure.log 2>&1
    tvw_make build_libs >build.log 2>&1 || { tail -n 40 build.log >&2; return 1; }
    make install_dev >install.log 2>&1
}

build_pcre2() {
    local cmake_pcre2_opts=(-DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF
        -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_SUPPORT_JIT=ON -DPCRE2_SUPPORT_UNICODE=ON
        -DPCRE2_BUILD_TESTS=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_STATIC_PIC=OFF)
    tvw_cmake "${cmake_pcre2_opts[@]}"
    tvw_pc_define libpcre2-8 -DPCRE2_STATIC
}

build_libzip() {
    tvw_cmake -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_COMMONCRYPTO=OFF \
        -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
        -DENABLE_WINDOWS_CRYPTO=ON -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
        -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
    tvw_pc_define libzip -DZIP_STATIC
}

build_curl() {
    # HTTP and HTTPS only: the program talks to web services and fetches pages, nothing else.
    tvw_cmake -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON \
        -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_ZLIB=ON \
        -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
        -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
        -DENABLE_MANUAL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
}

build_gumbo() {
    # Gumbo's sources come without a generated configure script.
    if [ ! -x configure ]; then
        nice -n 10 autoreconf -fi >autoreconf.log 2>&1
    fi
    tvw_configure
    tvw_make >build.log 2>&1
    make install >install.log 2>&1
}

build_uchardet() {
    tvw_cmake -DBUILD_BINARY=OFF -DBUILD_STATIC=ON
}

build_qrencode() {
    tvw_configure --without-tools --without-png
    tvw_make >build.log 2>&1
    make install >install.log 2>&1
}

build_lame() {
    tvw_configure --disable-frontend --disable-gtktest --disable-analyzer-hooks \
        --disable-nasm
    # The library only (with its decoder part, mpglib): no frontend or documentation.
    tvw_make -C mpglib >build.log 2>&1
    tvw_make -C libmp3lame >>build.log 2>&1
    make -C libmp3lame install >install.log 2>&1
    make -C include install >>install.log 2>&1
    # LAME installs no pkg-config file; the program looks it up as "lame".
    if [ ! -f "$P/lib/pkgconfig/lame.pc" ]; then
        local version
        version="$(sed -n 's/^PACKAGE_VERSION=.\([0-9.]*\).$/\1/p' configure | head -n 1)"
        cat >"$P/lib/pkgconfig/lame.pc" <<EOF
prefix=$P
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: lame
Description: MP3 encoding library
Version: $version
Libs: -L\${libdir} -lmp3lame
Cflags: -I\${includedir}
EOF
    fi
}

build_fmt() {
    tvw_cmake -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
}

build_http_parser() {
    nice -n 10 "$CC" $CFLAGS -DHTTP_PARSER_STRICT=0 -c http_parser.c -o http_parser.o
    "$AR" rcs libhttp_parser.a http_parser.o
    install -d "$P/include" "$P/lib"
    install -m 0644 http_parser.h "$P/include/"
    install -m 0644 libhttp_parser.a "$P/lib/"
}

# GoogleTest and GoogleMock, so the test suites can run under Wine.
build_gtest() {
    tvw_cmake -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
}

# ICU's data is packaged by ICU's own tools (icupkg, pkgdata), which must run on the build
# machine. Debian's icu-devtools of the same version are those tools, so no native build of
# ICU is needed; without them, a native build (libraries and tools only) makes them first.
tvw_icu_native_tools() {
    local native="$1" src="$2" version="$3"
    rm -rf "$native" && mkdir -p "$native/bin" "$native/config"
    if [ "$(dpkg-query -W -f='${source:Version}' icu-devtools 2>/dev/null)" = "$version" ]; then
        local t
        for t in icupkg pkgdata genccode gencmn; do
            ln -s "$(PATH="/usr/bin:/usr/sbin:$PATH" command -v "$t")" "$native/bin/$t"
        done
        local upstream="${version#*:}"
        upstream="${upstream%%-*}"
        printf '%s\n' "CROSS_ICU_VERSION=$upstream" "TOOLEXEEXT=" \
            'TOOLBINDIR=$(cross_buildroot)/bin' 'TOOLLIBDIR=$(cross_buildroot)/lib' \
            "INVOKE=" "PKGDATA_INVOKE_OPTS=" >"$native/config/icucross.mk"
        cp "$native/config/icucross.mk" "$native/config/icucross.inc"
        return 0
    fi
    (
        cd "$native"
        unset CC CXX AR RANLIB CPPFLAGS LDFLAGS CFLAGS CXXFLAGS PKG_CONFIG_LIBDIR
        nice -n 10 "$src/configure" --disable-tests --disable-samples --disable-extras \
            --disable-icuio --disable-layoutex --disable-shared --enable-static \
            >configure.log 2>&1
        tvw_make >build.log 2>&1 || { tail -n 40 build.log >&2; exit 1; }
    )
}

build_icu() {
    local src="$PWD/source"
    local native="$NATIVE_DIR/icu"
    tvw_icu_native_tools "$native" "$src" "$TVW_VERSION"
    mkdir -p _cross
    (
        cd _cross
        nice -n 10 "$src/configure" --host="$TRIPLE" --prefix="$P" --with-cross-build="$native" \
            --enable-static --disable-shared --disable-tests --disable-samples \
            --disable-extras --disable-icuio --disable-layoutex --disable-tools \
            --with-data-packaging=static >configure.log 2>&1 || {
            tail -n 40 configure.log >&2
            exit 1
        }
        tvw_make >build.log 2>&1 || { tail -n 40 build.log >&2; exit 1; }
        make install >install.log 2>&1
    )
}
