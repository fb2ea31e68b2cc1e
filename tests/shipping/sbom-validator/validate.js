// Validates CycloneDX JSON documents with the CycloneDX library's strict JSON validator, which
// carries the format's own schemas. Prints nothing and exits 0 when every document is valid.
//   node validate.js FILE...
'use strict'
const fs = require('node:fs')
const CDX = require('@cyclonedx/cyclonedx-library')

async function main (files) {
  let failed = false
  for (const file of files) {
    const text = fs.readFileSync(file, 'utf8')
    const version = JSON.parse(text).specVersion
    const spec = Object.values(CDX.Spec.Version).find(v => v === version)
    if (spec === undefined) {
      console.error(`${file}: unknown CycloneDX version ${version}`)
      failed = true
      continue
    }
    const errors = await new CDX.Validation.JsonStrictValidator(spec).validate(text)
    if (errors !== null) {
      console.error(`${file}: not valid CycloneDX ${version}:\n${JSON.stringify(errors, null, 2)}`)
      failed = true
    }
  }
  process.exitCode = failed ? 1 : 0
}

main(process.argv.slice(2)).catch(e => { console.error(e); process.exitCode = 1 })
