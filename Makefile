# Entry points. Each target installs what is missing (scripts/bootstrap), configures, builds and runs.
.PHONY: all demo test plugins install-plugins asan tsan bench fuzz soundcheck clean bootstrap golden-references

JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja
# Warnings are errors in CI only, so a newer compiler's new warning never blocks a local build.
WERROR := $(if $(CI),ON,OFF)

all: test

bootstrap:
	@bash scripts/bootstrap

build/debug/build.ninja: bootstrap
	cmake -S . -B build/debug $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DPLUMORA_WERROR=$(WERROR) -DPLUMORA_BUILD_BENCH=OFF

test: bootstrap
	cmake -S . -B build/debug $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DPLUMORA_WERROR=$(WERROR) -DPLUMORA_BUILD_BENCH=OFF
	cmake --build build/debug -j $(JOBS)
	cd build/debug && ctest --output-on-failure -j $(JOBS)

demo: bootstrap
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DPLUMORA_BUILD_TESTS=OFF -DPLUMORA_BUILD_BENCH=OFF
	cmake --build build/release -j $(JOBS) --target plumora-demo
	./build/release/tools/plumora-demo build/demo

# Rewrites the golden-render references from the code as it is: only for an intended change of
# sound, never to absorb a change that should have kept the output.
golden-references: bootstrap
	cmake -S . -B build/debug $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DPLUMORA_WERROR=$(WERROR) -DPLUMORA_BUILD_BENCH=OFF
	cmake --build build/debug -j $(JOBS) --target plumora-golden-references
	./build/debug/tests/support/plumora-golden-references tests/plugin/golden/references.tsv

# The sound report: every factory preset rendered at 48 kHz (impulse, and a 2 s pink burst at
# -18 dBFS), measured and plotted into build/soundcheck (report.md, report.csv, plots/). The
# analysis uses numpy, scipy and matplotlib from Debian (scripts/bootstrap-extra soundcheck), run by
# the system interpreter, which is the one that sees Debian's packages.
soundcheck: bootstrap
	@bash scripts/bootstrap-extra soundcheck
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DPLUMORA_BUILD_TESTS=OFF -DPLUMORA_BUILD_BENCH=OFF
	cmake --build build/release -j $(JOBS) --target plumora-soundcheck
	/usr/bin/python3 tools/soundcheck/soundcheck.py --renderer build/release/tools/plumora-soundcheck --out build/soundcheck --jobs $(JOBS)

# The LV2 and VST3 bundles, Release build, in build/release/plugins/{LV2,VST3}/.
plugins: bootstrap
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DPLUMORA_BUILD_TESTS=OFF -DPLUMORA_BUILD_BENCH=OFF
	cmake --build build/release -j $(JOBS) --target plumora_plugins

# Copies the bundles to ~/.lv2 and ~/.vst3, or below $(DESTDIR) when it is given
# (make install-plugins DESTDIR=/tmp/stage puts them in /tmp/stage/lv2 and /tmp/stage/vst3).
LV2_DIR ?= $(if $(DESTDIR),$(DESTDIR)/lv2,$(HOME)/.lv2)
VST3_DIR ?= $(if $(DESTDIR),$(DESTDIR)/vst3,$(HOME)/.vst3)
install-plugins: plugins
	mkdir -p "$(LV2_DIR)" "$(VST3_DIR)"
	rm -rf "$(LV2_DIR)/PlumoraReverbVode.lv2" "$(VST3_DIR)/PlumoraReverbVode.vst3"
	cp -R build/release/plugins/LV2/PlumoraReverbVode.lv2 "$(LV2_DIR)/"
	cp -R build/release/plugins/VST3/PlumoraReverbVode.vst3 "$(VST3_DIR)/"
	@echo "installed: $(LV2_DIR)/PlumoraReverbVode.lv2 $(VST3_DIR)/PlumoraReverbVode.vst3"

# AddressSanitizer + UndefinedBehaviorSanitizer (LeakSanitizer included), all tests.
asan: bootstrap
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLUMORA_SANITIZE=address -DPLUMORA_BUILD_BENCH=OFF
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer build; runs the tests labelled or named as concurrency tests.
tsan: bootstrap
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLUMORA_SANITIZE=thread -DPLUMORA_BUILD_BENCH=OFF
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -R '(Concurren|Thread|Stress|Race)'

# The product's LV2 bundle first, then other reverbs Debian packages, measured the same way.
BENCH_LV2_URIS ?= https://orvale.com/plugins/plumora-reverb-vode \
  https://github.com/michaelwillis/dragonfly-reverb urn:dragonfly:room urn:dragonfly:plate \
  http://calf.sourceforge.net/plugins/Reverb
bench: bootstrap
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DPLUMORA_BUILD_TESTS=OFF -DPLUMORA_BUILD_BENCH=ON
	cmake --build build/release -j $(JOBS) --target plumora-bench plumora-product-bench plumora-lv2-bench plumora_plugins
	./build/release/bench/plumora-bench --benchmark_min_time=0.05
	./build/release/bench/plumora-product-bench
	@bash scripts/bootstrap-extra bench || echo "bench: the other reverbs are not installed; their rows say so"
	./build/release/bench/plumora-lv2-bench --bundle build/release/plugins/LV2/PlumoraReverbVode.lv2 $(BENCH_LV2_URIS)

# libFuzzer runs of the HRIR set reader and of the host state document (clang, ASan + UBSan),
# seeded with small valid inputs.
# `make test` runs the same target briefly over a fixed corpus without libFuzzer.
FUZZ_SECONDS ?= 60
fuzz: bootstrap
	cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLUMORA_BUILD_FUZZ=ON -DPLUMORA_BUILD_TESTS=OFF -DPLUMORA_BUILD_BENCH=OFF
	cmake --build build/fuzz -j $(JOBS) --target fuzz_hrir_reader fuzz_hrir_reader_replay fuzz_state_document fuzz_state_document_replay
	./build/fuzz/fuzz/fuzz_hrir_reader_replay --write-seeds build/fuzz/corpus/hrir_reader
	./build/fuzz/fuzz/fuzz_hrir_reader -max_total_time=$(FUZZ_SECONDS) -max_len=300000 -rss_limit_mb=4096 build/fuzz/corpus/hrir_reader
	./build/fuzz/fuzz/fuzz_state_document_replay --write-seeds build/fuzz/corpus/state_document
	./build/fuzz/fuzz/fuzz_state_document -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -rss_limit_mb=4096 build/fuzz/corpus/state_document

clean:
	rm -rf build
