// Loopback S3-compatible store for the object-storage client's tests.
// usage: node s3rver_peer.js PORT DIR CERT KEY ACCESS_KEY SECRET BUCKET
// Serves TLS with the given certificate. s3rver itself checks no version-4 signature and
// lets anonymous requests in, so every request must first pass the check below: signed
// with the given key pair (header form), or it is answered 403.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const S3rver = require('s3rver');
const Account = require('s3rver/lib/models/account');

const [port, dir, cert, key, accessKey, secret, bucket] = process.argv.slice(2);
Account.DUMMY_ACCOUNT.revokeAccessKey('S3RVER');
Account.DUMMY_ACCOUNT.createKeyPair(accessKey, secret);
const hmac = (key, text) => crypto.createHmac('sha256', key).update(text).digest();
const encode = (text) =>
  encodeURIComponent(text).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());

function signatureOk(req) {
  const match = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/s3\/aws4_request, ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64})$/.exec(
    req.headers.authorization || '');
  if (!match) return false;
  const [, key, date, region, signedHeaders, provided] = match;
  const amzDate = req.headers['x-amz-date'] || '';
  const payload = req.headers['x-amz-content-sha256'];
  if (key !== accessKey || !payload || amzDate.slice(0, 8) !== date) return false;
  const [path, query = ''] = req.url.split('?');
  const canonicalQuery = query
    .split('&')
    .filter((p) => p.length > 0)
    .map((p) => {
      const [k, v = ''] = p.split('=');
      return [encode(decodeURIComponent(k)), encode(decodeURIComponent(v))];
    })
    .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0))
    .map(([k, v]) => k + '=' + v)
    .join('&');
  const names = signedHeaders.split(';');
  if (!names.includes('host') || !names.includes('x-amz-date')) return false;
  const headers = names
    .map((n) => n + ':' + String(req.headers[n] || '').trim().replace(/ +/g, ' ') + '\n')
    .join('');
  const canonical = [req.method, path, canonicalQuery, headers, signedHeaders, payload].join('\n');
  const scope = [date, region, 's3', 'aws4_request'].join('/');
  const toSign = ['AWS4-HMAC-SHA256', amzDate, scope,
    crypto.createHash('sha256').update(canonical).digest('hex')].join('\n');
  const signingKey = hmac(hmac(hmac(hmac('AWS4' + secret, date), region), 's3'), 'aws4_request');
  return hmac(signingKey, toSign).toString('hex') === provided;
}

const server = new S3rver({
  address: '127.0.0.1',
  port: Number(port),
  directory: dir,
  silent: true,
  cert: fs.readFileSync(cert),
  key: fs.readFileSync(key),
  configureBuckets: [{ name: bucket }],
});
server.middleware.unshift(async (ctx, next) => {
  if (!signatureOk(ctx.req)) {
    ctx.status = 403;
    ctx.body = 'SignatureDoesNotMatch';
    return;
  }
  await next();
});
server
  .run()
  .then(() => console.log('listening'))
  .catch((error) => {
    console.error(error);
    process.exit(1);
  });
