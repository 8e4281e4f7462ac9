#!/usr/bin/env node
import { runCtl } from '../src/ctl.js';

process.exitCode = await runCtl(process.argv.slice(2));
