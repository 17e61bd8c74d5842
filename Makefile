# Build and test entry points; see README.md.
R ?= R
PKG := Norsvik
VERSION := $(shell sed -n 's/^Version: //p' DESCRIPTION)
TARBALL := $(PKG)_$(VERSION).tar.gz
BUILD := $(CURDIR)/build
LIB := $(CURDIR)/.lib

.PHONY: test demo deps package check native valgrind install clean

# Every suite: R CMD check (with the testthat suite), the native tests under
# the sanitizers, and the testthat suite under valgrind.
test: check native valgrind
	@echo "make test: all suites passed"

deps:
	@tools/deps.sh

$(BUILD)/$(TARBALL): $(shell git ls-files DESCRIPTION NAMESPACE R src man tests demo inst 2>/dev/null)
	@mkdir -p $(BUILD)
	cd $(BUILD) && $(R) CMD build --no-build-vignettes $(CURDIR)

package: $(BUILD)/$(TARBALL)

check: deps package
	cd $(BUILD) && _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false \
	  $(R) CMD check --no-manual $(TARBALL) || (cat $(PKG).Rcheck/00check.log; exit 1)
	@tools/check-log.sh $(BUILD)/$(PKG).Rcheck/00check.log

native: deps
	cmake -S tests/native -B $(BUILD)/native -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build $(BUILD)/native -j 4
	$(BUILD)/native/native_tests

install: package
	@mkdir -p $(LIB)
	$(R) CMD INSTALL --library=$(LIB) $(BUILD)/$(TARBALL)

valgrind: deps install
	tools/valgrind.sh $(LIB)

# Installs the package into .lib and runs the Titanic demo.
demo: install
	R_LIBS=$(LIB) Rscript demo/titanic.R

clean:
	rm -rf $(BUILD) $(LIB)
